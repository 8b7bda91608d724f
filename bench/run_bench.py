#!/usr/bin/env python3
"""Runs every benchmark of the engine against its peers in one go and reports ratios.

Usage: run_bench.py <build folder> <output folder> [--runs N] [--seconds S]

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

SPRITE_COUNTS = [1, 1000, 10000, 50000]
# (label, program, mode, extra environment)
SPRITE_CASES = [
    ("Bex OpenGL, TbexSprite.Render", "bench_bex_sprites", "gl", {}),
    ("Bex software, TbexSprite.Render, all threads", "bench_bex_sprites", "soft", {}),
    ("Bex software, TbexSprite.Render, one thread", "bench_bex_sprites", "soft",
     {"BEX_SOFT_THREADS": "1"}),
    ("SDL2 opengl, SDL_RenderCopyF", "bench_sdl_sprites", "opengl-copy", {}),
    ("SDL2 opengl, SDL_RenderGeometry", "bench_sdl_sprites", "opengl-geometry", {}),
    ("SDL2 software, SDL_RenderCopyF", "bench_sdl_sprites", "software-copy", {}),
    ("SDL2 software, SDL_RenderGeometry", "bench_sdl_sprites", "software-geometry", {}),
    ("SFML, sf::Sprite per sprite", "bench_sfml_sprites", "sprite", {}),
    ("SFML, one sf::VertexArray", "bench_sfml_sprites", "vertexarray", {}),
    ("minimal OpenGL, one static buffer, one draw", "bench_gl_limit", "limit", {}),
]
BEX_GL, BEX_SOFT, BEX_SOFT_1 = (case[0] for case in SPRITE_CASES[:3])
SDL_GL_COPY, SDL_GL_GEOMETRY, SDL_SOFT_COPY, SDL_SOFT_GEOMETRY = (c[0] for c in SPRITE_CASES[3:7])
SFML_SPRITE, SFML_ARRAY, GL_LIMIT = (case[0] for case in SPRITE_CASES[7:])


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
    """(frames per second, CPU milliseconds per frame of all the program's threads)."""
    path = os.path.join(build, "bench", program)
    result = subprocess.run([path, str(count), mode, str(seconds)], env=env, capture_output=True,
                            text=True, timeout=600)
    figures = dict(line.split()[:2] for line in result.stdout.splitlines()
                   if line.startswith(("fps ", "cpu_ms ")))
    if result.returncode != 0 or "fps" not in figures:
        raise RuntimeError(f"{program} {count} {mode} failed: {result.stderr.strip()}")
    return float(figures["fps"]), float(figures["cpu_ms"])


def sprite_figures(build, env, runs, seconds):
    samples = {(case[0], n): [] for case in SPRITE_CASES for n in SPRITE_COUNTS}
    for run in range(runs):
        log(f"sprites: run {run + 1} of {runs}")
        for n in SPRITE_COUNTS:
            for label, program, mode, extra in SPRITE_CASES:
                samples[(label, n)].append(
                    run_sprites(build, dict(env, **extra), program, mode, n, seconds))
    return {key: (statistics.median(s[0] for s in values), statistics.median(s[1] for s in values))
            for key, values in samples.items()}


def engine_run(build, runs, extra_env, extra_args):
    pack = os.path.join(build, "dist", "zelgame.rez")
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        subprocess.run([os.path.join(build, "bench", "bench_engine"), pack,
                        f"--benchmark_repetitions={runs}",
                        "--benchmark_enable_random_interleaving=true",
                        "--benchmark_min_time=0.2",
                        f"--benchmark_out={out.name}", "--benchmark_out_format=json"] + extra_args,
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       env=dict(os.environ, **extra_env), timeout=1800)
        report = json.load(open(out.name))
    runs_by_name = {}
    for b in report["benchmarks"]:
        if b.get("run_type") != "iteration":
            continue
        scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b["time_unit"]]
        name = b["run_name"].removesuffix("/manual_time")
        runs_by_name.setdefault(name, []).append(b | {"scale": scale})
    medians = {}
    for name, entries in runs_by_name.items():
        medians[name] = {
            "seconds": statistics.median(e["real_time"] * e["scale"] for e in entries),
            "bytes_per_second": statistics.median(e.get("bytes_per_second", 0) for e in entries),
        }
    return medians


def engine_figures(build, runs):
    """The engine's cases with the software device on every core, then the frame on one."""
    log("engine: submission, packs, game frame")
    medians = engine_run(build, runs, {}, [])
    log("engine: game frame on one thread")
    one = engine_run(build, runs, {"BEX_SOFT_THREADS": "1"}, ["--benchmark_filter=^Frame"])
    medians |= {f"{name}/one thread": value for name, value in one.items()}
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


def verdict(ratio, goal, higher_is_better):
    """The goal's text and whether the ratio meets it."""
    if goal is None:
        return "-", "-"
    met = ratio >= goal if higher_is_better else ratio <= goal
    return (f">= {goal} x" if higher_is_better else f"<= {goal} x"), ("yes" if met else "NO")


def fps_cell(figures, cpu=False):
    fps, cpu_ms = figures
    text = f"{fps:.1f} fps"
    return f"{text}, {cpu_ms:.2f} ms CPU/frame" if cpu else text


def build_table(sprites, engine, startup):
    rows = []

    def sprite_row(title, bex, peer, n, goal, cpu=False):
        ratio = sprites[(bex, n)][0] / sprites[(peer, n)][0]
        rows.append((f"{title}, {n:,} sprites", fps_cell(sprites[(bex, n)], cpu),
                     f"{fps_cell(sprites[(peer, n)], cpu)} ({peer})",
                     f"{ratio:.2f} x") + verdict(ratio, goal, True))

    counts = [n for n in SPRITE_COUNTS if n > 1]
    for n in counts:
        sprite_row("OpenGL vs SFML hand-batched", BEX_GL, SFML_ARRAY, n, 1.0)
    for n in counts:
        per_sprite = max((SDL_GL_COPY, SFML_SPRITE), key=lambda label: sprites[(label, n)][0])
        sprite_row("OpenGL vs fastest per-sprite peer", BEX_GL, per_sprite, n,
                   1.5 if n >= 10000 else None)
    for n in counts:
        sprite_row("OpenGL vs the limit", BEX_GL, GL_LIMIT, n, 0.8 if n == 50000 else None)
    bex_ms = 1000 / sprites[(BEX_GL, 1)][0]
    sdl_ms = 1000 / sprites[(SDL_GL_COPY, 1)][0]
    rows.append(("OpenGL frame with one sprite", f"{bex_ms:.3f} ms", f"{sdl_ms:.3f} ms (SDL2 opengl)",
                 f"{bex_ms / sdl_ms:.2f} x") + verdict(bex_ms / sdl_ms, 1.1, False))
    for n in counts:
        sprite_row("software, one thread, vs SDL2 software per sprite", BEX_SOFT_1, SDL_SOFT_COPY,
                   n, 1.5 if n >= 10000 else None, cpu=True)
    for n in counts:
        fastest = max((SDL_SOFT_COPY, SDL_SOFT_GEOMETRY), key=lambda label: sprites[(label, n)][0])
        sprite_row("software, all threads, vs fastest SDL2 software", BEX_SOFT, fastest, n,
                   3.0 if n >= 10000 else None, cpu=True)

    render = engine["SubmitSpriteRender"]["seconds"] / 1000 * 1e9
    copy = engine["SubmitMemcpy"]["seconds"] / 1000 * 1e9
    rows.append(("submission into the locked batch, per quad", f"{render:.2f} ns (Render)",
                 f"{copy:.2f} ns (memcpy of 96 B)", f"{render / copy:.2f} x")
                + verdict(render / copy, 1.5, False))
    for case, title in (("game", "every entry of zelgame.rez"),
                        ("noise", "20 MB incompressible entry"),
                        ("text", "20 MB entry that deflates 5:1")):
        ours = engine[f"PackExtractEntry/{case}"]["bytes_per_second"] / 1e6
        zlib = engine[f"PackZlibInflate/{case}"]["bytes_per_second"] / 1e6
        rows.append((f"packs, {title}", f"{ours:.0f} MB/s (ExtractEntry)",
                     f"{zlib:.0f} MB/s (zlib inflate + crc32)", f"{ours / zlib:.2f} x")
                    + verdict(ours / zlib, 0.9, True))
    for suffix, threads, goal in (("/one thread", "one thread", 8),
                                  ("", f"all {os.cpu_count()} threads", 3)):
        frame = engine["FrameGameLevel10" + suffix]["seconds"] * 1e6
        copy = engine["FrameOpaqueCopy" + suffix]["seconds"] * 1e6
        rows.append((f"game frame, level 10, software device, {threads}", f"{frame:.0f} us",
                     f"{copy:.0f} us (800 x 600 copy, {threads})", f"{frame / copy:.1f} copies",
                     f"<= {goal} copies", "yes" if frame / copy <= goal else "NO"))
    zt, zm = startup["zelgame"]
    mt, mm = startup["minimal"]
    rows.append(("start-up to first presented frame", f"{zt * 1000:.0f} ms (zelgame)",
                 f"{mt * 1000:.0f} ms (minimal SDL2 + OpenGL)", f"{zt / mt:.2f} x")
                + verdict(zt / mt, 1.3, False))
    rows.append(("peak memory to first presented frame", f"{zm / 2**20:.1f} MiB (zelgame)",
                 f"{mm / 2**20:.1f} MiB (minimal SDL2 + OpenGL)", f"{zm / mm:.2f} x")
                + verdict(zm / mm, 1.5, False))
    return rows


def sprite_table(sprites):
    header = "| library and path | " + " | ".join(f"{n:,} sprites" for n in SPRITE_COUNTS) + " |"
    lines = [header, "|---" * (len(SPRITE_COUNTS) + 1) + "|"]
    for label, *_ in SPRITE_CASES:
        lines.append(f"| {label} | " + " | ".join(
            f"{sprites[(label, n)][0]:.1f} fps, {sprites[(label, n)][1]:.2f} ms CPU"
            for n in SPRITE_COUNTS) + " |")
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
        axes.plot(SPRITE_COUNTS, [sprites[(label, n)][0] for n in SPRITE_COUNTS], style,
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

    load = os.getloadavg()
    with Xvfb() as x:
        env = dict(os.environ, DISPLAY=x.display)
        env.pop("WAYLAND_DISPLAY", None)
        sprites = sprite_figures(args.build, env, args.runs, args.seconds)
        startup = startup_figures(args.build, env, max(args.runs, 5))
    engine = engine_figures(args.build, args.runs)

    machine = (f"{os.cpu_count()} logical CPUs; OpenGL under Xvfb (Mesa); load average before "
               f"the run {load[0]:.1f}, after {os.getloadavg()[0]:.1f}. CPU times are of all the "
               "program's threads per frame (an X server's own work is not counted).")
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
