#!/usr/bin/env python3
"""Runs every benchmark of the engine against its peers in one go and reports ratios.

Usage: run_bench.py <build folder> <output folder> [--runs N] [--seconds S] [--quick]

Starts a private Xvfb for the programs that need a window, runs the sprite programs of every
library interleaved (run after run, in turn), the engine's Google Benchmark cases, and the
start-up comparison; each figure is the median of the runs. Prints a table, writes it to
<output>/results.md and draws <output>/sprites.png (frames per second against sprite count).
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

SPRITE_COUNTS = [1000, 10000, 50000]
# (label, program, mode, device kind, per-sprite or hand-batched)
SPRITE_CASES = [
    ("Bex OpenGL (TbexSprite.Render)", "bench_bex_sprites", "gl", "gl", "bex"),
    ("Bex software (TbexSprite.Render)", "bench_bex_sprites", "soft", "soft", "bex"),
    ("SDL2 opengl, SDL_RenderCopyF", "bench_sdl_sprites", "opengl-copy", "gl", "per-sprite"),
    ("SDL2 opengl, SDL_RenderGeometry", "bench_sdl_sprites", "opengl-geometry", "gl", "batched"),
    ("SDL2 software, SDL_RenderCopyF", "bench_sdl_sprites", "software-copy", "soft", "per-sprite"),
    ("SDL2 software, SDL_RenderGeometry", "bench_sdl_sprites", "software-geometry", "soft",
     "batched"),
    ("SFML, sf::Sprite per sprite", "bench_sfml_sprites", "sprite", "gl", "per-sprite"),
    ("SFML, one sf::VertexArray", "bench_sfml_sprites", "vertexarray", "gl", "batched"),
]


def log(text):
    print(text, file=sys.stderr, flush=True)


class Xvfb:
    """A private X server on the first free display number from 90 on."""

    def __enter__(self):
        for number in range(90, 200):
            if not os.path.exists(f"/tmp/.X11-unix/X{number}") and not os.path.exists(
                    f"/tmp/.X{number}-lock"):
                break
        self.display = f":{number}"
        self.process = subprocess.Popen(
            ["Xvfb", self.display, "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + 10
        while not os.path.exists(f"/tmp/.X11-unix/X{number}"):
            if time.time() > deadline or self.process.poll() is not None:
                raise RuntimeError("Xvfb did not start")
            time.sleep(0.05)
        return self

    def __exit__(self, *_):
        self.process.terminate()
        self.process.wait()


def run_sprites(build, env, program, mode, count, seconds):
    path = os.path.join(build, "bench", program)
    result = subprocess.run([path, str(count), mode, str(seconds)], env=env, capture_output=True,
                            text=True, timeout=600)
    for line in result.stdout.splitlines():
        if line.startswith("fps "):
            return float(line.split()[1])
    raise RuntimeError(f"{program} {count} {mode} failed: {result.stderr.strip()}")


def sprite_figures(build, env, runs, seconds):
    samples = {(case[0], n): [] for case in SPRITE_CASES for n in SPRITE_COUNTS}
    for run in range(runs):
        log(f"sprites: run {run + 1} of {runs}")
        for n in SPRITE_COUNTS:
            for label, program, mode, _, _ in SPRITE_CASES:
                samples[(label, n)].append(run_sprites(build, env, program, mode, n, seconds))
    return {key: statistics.median(values) for key, values in samples.items()}


def engine_figures(build, runs):
    log("engine: submission, packs, game frame")
    pack = os.path.join(build, "dist", "zelgame.rez")
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        subprocess.run([os.path.join(build, "bench", "bench_engine"), pack,
                        f"--benchmark_repetitions={runs}",
                        "--benchmark_enable_random_interleaving=true",
                        "--benchmark_min_time=0.2",
                        f"--benchmark_out={out.name}", "--benchmark_out_format=json"],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=1800)
        report = json.load(open(out.name))
    runs_by_name = {}
    for b in report["benchmarks"]:
        if b.get("run_type") != "iteration":
            continue
        scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b["time_unit"]]
        runs_by_name.setdefault(b["run_name"].split("/")[0], []).append(b | {"scale": scale})
    medians = {}
    for name, entries in runs_by_name.items():
        medians[name] = {
            "seconds": statistics.median(e["real_time"] * e["scale"] for e in entries),
            "bytes_per_second": statistics.median(e.get("bytes_per_second", 0) for e in entries),
        }
    return medians


def start_once(command, cwd, env, preload):
    env = dict(env, LD_PRELOAD=preload, SDL_AUDIODRIVER="dummy")
    start = time.perf_counter()
    process = subprocess.Popen(command, cwd=cwd, env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(process.pid, 0)
    elapsed = time.perf_counter() - start
    process.returncode = os.waitstatus_to_exitcode(status)
    if process.returncode != 0:
        raise RuntimeError(f"{command[0]} ended with status {process.returncode}")
    return elapsed, usage.ru_maxrss * 1024


def startup_figures(build, env, runs):
    log("start-up: zelgame against a minimal SDL2 program")
    preload = os.path.join(build, "bench", "libbench_first_frame.so")
    dist = os.path.join(build, "dist")
    programs = {"zelgame": ([os.path.join(dist, "zelgame")], dist),
                "minimal": ([os.path.join(build, "bench", "bench_minimal_sdl")], dist)}
    samples = {name: [] for name in programs}
    for _ in range(runs):
        for name, (command, cwd) in programs.items():
            samples[name].append(start_once(command, cwd, env, preload))
    return {name: (statistics.median(s[0] for s in values),
                   statistics.median(s[1] for s in values))
            for name, values in samples.items()}


def build_table(sprites, engine, startup):
    rows = []
    for n in SPRITE_COUNTS:
        for kind, kind_name in (("gl", "OpenGL"), ("soft", "software")):
            bex = next(c[0] for c in SPRITE_CASES if c[4] == "bex" and c[3] == kind)
            for style, goal in (("per-sprite", 1.5), ("batched", 0.9)):
                peers = [c[0] for c in SPRITE_CASES if c[3] == kind and c[4] == style]
                best = max(peers, key=lambda label: sprites[(label, n)])
                ratio = sprites[(bex, n)] / sprites[(best, n)]
                applies = style == "batched" or n >= 10000
                rows.append((f"sprites {n:,}, {kind_name}, vs fastest {style} peer",
                             f"{sprites[(bex, n)]:.1f} fps", f"{sprites[(best, n)]:.1f} fps ({best})",
                             f"{ratio:.2f} x", f">= {goal} x" if applies else "-",
                             ("yes" if ratio >= goal else "NO") if applies else "-"))
    render = engine["SubmitSpriteRender"]["seconds"] / 1000 * 1e9
    copy = engine["SubmitMemcpy"]["seconds"] / 1000 * 1e9
    rows.append(("submission, ns per quad", f"{render:.2f} ns (Render)",
                 f"{copy:.2f} ns (memcpy 96 B)", f"{render / copy:.2f} x", "<= 2 x",
                 "yes" if render / copy <= 2 else "NO"))
    extract = engine["PackExtractEntry"]["bytes_per_second"] / 1e6
    inflate = engine["PackZlibInflate"]["bytes_per_second"] / 1e6
    rows.append(("packs, 20 MB deflated entry", f"{extract:.0f} MB/s (ExtractEntry)",
                 f"{inflate:.0f} MB/s (zlib inflate)", f"{extract / inflate:.2f} x", ">= 0.9 x",
                 "yes" if extract / inflate >= 0.9 else "NO"))
    frame = engine["FrameGameLevel10"]["seconds"] * 1e6
    copy = engine["FrameOpaqueCopy"]["seconds"] * 1e6
    rows.append(("game frame, level 10, software device", f"{frame:.0f} us",
                 f"{copy:.0f} us (opaque 800x600 copy)", f"{frame / copy:.2f} copies",
                 "<= 3 copies", "yes" if frame / copy <= 3 else "NO"))
    zt, zm = startup["zelgame"]
    mt, mm = startup["minimal"]
    rows.append(("start-up to first presented frame", f"{zt * 1000:.0f} ms (zelgame)",
                 f"{mt * 1000:.0f} ms (minimal SDL2)", f"{zt / mt:.2f} x", "<= 1.5 x",
                 "yes" if zt / mt <= 1.5 else "NO"))
    rows.append(("peak memory to first presented frame", f"{zm / 2**20:.1f} MiB (zelgame)",
                 f"{mm / 2**20:.1f} MiB (minimal SDL2)", f"{zm / mm:.2f} x", "<= 2 x",
                 "yes" if zm / mm <= 2 else "NO"))
    return rows


def sprite_table(sprites):
    header = "| library and path | " + " | ".join(f"{n:,} sprites" for n in SPRITE_COUNTS) + " |"
    lines = [header, "|---" * (len(SPRITE_COUNTS) + 1) + "|"]
    for label, *_ in SPRITE_CASES:
        lines.append(f"| {label} | " +
                     " | ".join(f"{sprites[(label, n)]:.1f}" for n in SPRITE_COUNTS) + " |")
    return lines


def markdown(rows, sprites, machine):
    lines = ["# Bex benchmarks", "", machine, "",
             "Medians of interleaved runs, vsync off, one fixed seed.", "",
             "| workload | Bex | peer | ratio | goal | met |", "|---|---|---|---|---|---|"]
    lines += ["| " + " | ".join(row) + " |" for row in rows]
    lines += ["", "## Sprites, frames per second", ""] + sprite_table(sprites)
    return "\n".join(lines) + "\n"


def print_table(rows):
    widths = [max(len(r[i]) for r in rows + [HEADER]) for i in range(len(HEADER))]
    for row in [HEADER] + rows:
        print("  ".join(cell.ljust(widths[i]) for i, cell in enumerate(row)))


HEADER = ("workload", "Bex", "peer", "ratio", "goal", "met")


def chart(sprites, path):
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        log("python3-matplotlib is missing: no chart")
        return
    figure, axes = plt.subplots(figsize=(9, 6))
    for label, *_ in SPRITE_CASES:
        style = "-" if label.startswith("Bex") else "--"
        width = 2.5 if label.startswith("Bex") else 1.2
        axes.plot(SPRITE_COUNTS, [sprites[(label, n)] for n in SPRITE_COUNTS], style,
                  marker="o", linewidth=width, label=label)
    axes.set_xscale("log")
    axes.set_yscale("log")
    axes.set_xlabel("sprites (32 x 32, alpha-blended, 800 x 600)")
    axes.set_ylabel("frames per second")
    axes.set_title("Bex against SDL2 and SFML")
    axes.grid(True, which="both", alpha=0.3)
    axes.legend(fontsize=8)
    figure.tight_layout()
    figure.savefig(path, dpi=100)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("output")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--seconds", type=float, default=1.0)
    args = parser.parse_args()
    args.build = os.path.abspath(args.build)
    os.makedirs(args.output, exist_ok=True)
    for tool in ("Xvfb",):
        if not shutil.which(tool):
            sys.exit(f"{tool} is missing (make bench installs it)")

    with Xvfb() as x:
        env = dict(os.environ, DISPLAY=x.display)
        env.pop("WAYLAND_DISPLAY", None)
        sprites = sprite_figures(args.build, env, args.runs, args.seconds)
        startup = startup_figures(args.build, env, max(args.runs, 5))
    engine = engine_figures(args.build, args.runs)

    machine = f"{os.cpu_count()} logical CPUs; OpenGL under Xvfb (Mesa)."
    rows = build_table(sprites, engine, startup)
    print()
    print_table(rows)
    print()
    print("\n".join(sprite_table(sprites)))
    with open(os.path.join(args.output, "results.md"), "w") as out:
        out.write(markdown(rows, sprites, machine))
    chart(sprites, os.path.join(args.output, "sprites.png"))
    print(f"\nwritten: {args.output}/results.md, {args.output}/sprites.png")


if __name__ == "__main__":
    main()
