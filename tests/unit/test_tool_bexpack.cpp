// Tests of the bexpack tool, run as a program: packs it makes open in unzip, Python's zipfile and
// the engine's reader; list, extract and verify read packs as the game does and fail where a ZIP
// tool would see other entries; outputs are replaced only when complete; failures end with the
// documented exit status and a message; terminals and interrupts are handled.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <thread>

#include "bexZipPack.h"
#include "pack_files.h"

namespace {

using namespace packtest;
using ::testing::HasSubstr;
using ::testing::Not;

// The plain path is for execl, which takes it without a shell. The quoted one is for command
// lines, where a space in the path would otherwise split it.
const std::string BEXPACK_PROGRAM = std::string(BEX_DIST_DIR) + "/bexpack";
const std::string BEXPACK = ShellQuote(BEXPACK_PROGRAM);

// Runs a shell command with a new pseudo-terminal as its standard input, output and error (the
// command redirects what must not be the terminal); returns what the terminal showed.
CommandResult RunOnTerminal(const std::string& command, const TempDir& folder) {
  CommandResult result;
  // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process
  // itself.
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return result;
  // The name is copied at once, since ptsname may return a buffer that a later call overwrites.
  const std::string terminal = ptsname(master);
  const pid_t child = fork();
  if (child == 0) {
    // A new session has no controlling terminal, so on Linux the slave opened next becomes the
    // child's.
    setsid();
    const int slave = open(terminal.c_str(), O_RDWR);
    dup2(slave, 0);
    dup2(slave, 1);
    dup2(slave, 2);
    close(master);
    // _exit, not exit: the forked copy must not run the test program's exit handlers or flush its
    // buffered output a second time.
    if (chdir(folder.path.c_str()) != 0) _exit(127);
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  char buffer[4096];
  ssize_t got = 0;
  // Output is drained before waitpid, since a child blocked on a full terminal buffer would never
  // end. On Linux, read fails with EIO once the last slave descriptor is closed, so that error is
  // the normal end of the loop, while EINTR is retried. The check inside keeps the -1 of an
  // interrupted read from becoming a huge length.
  while ((got = read(master, buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR))
    if (got > 0) result.out.append(buffer, static_cast<size_t>(got));
  close(master);
  int status = 0;
  waitpid(child, &status, 0);
  // A command killed by a signal gives -1, which no exit status can equal.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// The names of the files in folder, sorted.
std::vector<std::string> FilesIn(const TempDir& folder) {
  // Only the top level is listed: a subfolder appears as its own name, without its contents.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder.path))
    names.push_back(entry.path().filename().string());
  // Directory order is unspecified, so without sorting two listings of the same folder could
  // compare unequal.
  std::sort(names.begin(), names.end());
  return names;
}

// Gives each test a fresh folder holding the same four inputs: one that does not shrink, one that
// does, one in nested folders and one of zero bytes. Since googletest builds a new fixture for
// each test, a test may overwrite or damage these files freely.
class BexpackTest : public ::testing::Test {
 protected:
  BexpackTest() {
    WriteFile(dir / "Gfx/Title.PNG", RandomBytes(5000, 1));  // does not deflate smaller
    WriteFile(dir / "font.txt", Compressible(20000, 2));     // deflates well
    WriteFile(dir / "Snd/Music/song.ogg", RandomBytes(700, 3));
    WriteFile(dir / "empty.bin", "");
  }
  // The arguments reach the shell as they stand, so callers must quote names with backslashes
  // themselves and can use substitutions such as $(...). The command runs in dir, which lets file
  // names be relative.
  CommandResult Bexpack(const std::string& arguments) {
    return RunCommand(BEXPACK + " " + arguments, dir);
  }
  // The order is the entry order of the packs, and tests depend on it: font.txt is entry 1 counted
  // from 0, and song.ogg follows it directly.
  const std::string files = "Gfx/Title.PNG font.txt Snd/Music/song.ogg empty.bin";
  TempDir dir;
};

TEST_F(BexpackTest, CreatedPacksOpenInUnzipPythonAndTheReader) {
  // Both passes use the same folder, so the second create also replaces the pack of the first.
  for (const std::string option : {"", "--store "}) {
    SCOPED_TRACE(option);
    ASSERT_EQ(Bexpack("create p.rez " + option + files).status, 0);
    const CommandResult unzip = RunCommand("unzip -t p.rez", dir);
    EXPECT_EQ(unzip.status, 0) << unzip.out;
    EXPECT_THAT(unzip.out, HasSubstr("No errors detected"));

    // testzip returns None when every entry's CRC matches. The script then compares each entry
    // with its source file and prints the compression method, 8 for deflated and 0 for stored.
    WriteFile(dir / "check.py",
              "import zipfile\n"
              "z = zipfile.ZipFile('p.rez')\n"
              "assert z.testzip() is None\n"
              "for i in z.infolist():\n"
              "    assert z.read(i) == open(i.filename, 'rb').read(), i.filename\n"
              "    print(i.filename, i.compress_type)\n");
    const CommandResult python = RunCommand("python3 check.py", dir);
    EXPECT_EQ(python.status, 0) << python.err;
    // Only font.txt depends on the option. The other three are stored in both passes, because
    // deflating gains nothing on them.
    const std::string deflatedFont = option.empty() ? "font.txt 8\n" : "font.txt 0\n";
    EXPECT_EQ(python.out,
              "Gfx/Title.PNG 0\n" + deflatedFont + "Snd/Music/song.ogg 0\nempty.bin 0\n");

    TbexZipPack pack(dir / "p.rez");
    ASSERT_EQ(pack.EntryCount(), 4);
    void* block = nullptr;
    ASSERT_TRUE(pack.ExtractEntry(1, block));
    // The length is passed explicitly because the block is raw data, not a terminated string.
    EXPECT_EQ(std::string(static_cast<char*>(block), pack.EntrySize(1)),
              ReadFile(dir / "font.txt"));
    // The block belongs to the caller after ExtractEntry and is released with free, not delete.
    std::free(block);
  }
}

TEST_F(BexpackTest, ListShowsEntriesAsTheReaderSeesThem) {
  ASSERT_EQ(Bexpack("create p.rez " + files).status, 0);
  const auto crc = [&](const std::string& name) {
    // Eight hexadecimal digits and the terminator. The CRC is computed from the source file, not
    // taken from the pack, so the listing is checked against an independent value.
    char text[9];
    std::snprintf(text, sizeof text, "%08x", ZlibCrc(ReadFile(dir / name)));
    return std::string(text);
  };
  const CommandResult list = Bexpack("list p.rez");
  EXPECT_EQ(list.status, 0);
  // Names come out in lower case with backslashes, and sizes are those before compression: 20000
  // for font.txt although it is deflated. The CRC-32 of no bytes is 0.
  EXPECT_EQ(list.out, "gfx\\title.png\t5000\tstored\t" + crc("Gfx/Title.PNG") +
                          "\nfont.txt\t20000\tdeflated\t" + crc("font.txt") +
                          "\nsnd\\music\\song.ogg\t700\tstored\t" + crc("Snd/Music/song.ogg") +
                          "\nempty.bin\t0\tstored\t00000000\n");
}

TEST_F(BexpackTest, EntryNamesArePathsWithoutLeadingSlashOrDot) {
  ASSERT_EQ(Bexpack("create p.rez ./font.txt " + ShellQuote(dir / "empty.bin")).status, 0);
  const CommandResult unzip = RunCommand("unzip -Z1 p.rez", dir);
  // unzip -Z1 prints the bare names as stored, one to a line. For the absolute path, substr(1)
  // removes the leading slash and nothing else.
  EXPECT_EQ(unzip.out, "font.txt\n" + (dir / "empty.bin").substr(1) + "\n");
}

TEST_F(BexpackTest, ExtractLooksNamesUpAsTheGameDoes) {
  ASSERT_EQ(Bexpack("create p.rez " + files).status, 0);
  const std::string title = ReadFile(dir / "Gfx/Title.PNG");
  // The entry was packed as Gfx/Title.PNG; case is ignored and its slash has become a backslash.
  // The single quotes keep the shell from consuming the backslash.
  EXPECT_EQ(Bexpack("extract p.rez 'GFX\\TITLE.PNG'").out, title);
  const CommandResult toFile = Bexpack("extract p.rez font.txt missing/copy.txt");
  EXPECT_EQ(toFile.status, 1) << "a missing folder for OUT is an error";
  EXPECT_EQ(Bexpack("extract p.rez font.txt copy.txt").status, 0);
  EXPECT_EQ(ReadFile(dir / "copy.txt"), ReadFile(dir / "font.txt"));
  // An empty entry yields no output but still status 0, so it can be told from a missing one.
  const CommandResult empty = Bexpack("extract p.rez empty.bin");
  EXPECT_EQ(empty.status, 0);
  EXPECT_EQ(empty.out, "");

  // The slash in a requested name is not converted, so this fails although the pack was created
  // from a path with slashes.
  const CommandResult slash = Bexpack("extract p.rez gfx/title.png");
  EXPECT_EQ(slash.status, 1);
  EXPECT_EQ(slash.out, "");
  EXPECT_EQ(slash.err, "bexpack: no entry \"gfx/title.png\" in p.rez\n");
}

TEST_F(BexpackTest, VerifyReportsEachDamagedEntryWithTheReadersText) {
  ASSERT_EQ(Bexpack("create p.rez " + files).status, 0);
  const CommandResult good = Bexpack("verify p.rez");
  EXPECT_EQ(good.status, 0);
  EXPECT_EQ(good.out, "p.rez: 4 entries, 0 failed\n");

  // Damage the CRC of the deflated font.txt, then cut the pack inside song.ogg's data.
  std::string bytes = ReadFile(dir / "p.rez");
  // Searching from offset 4 skips the signature of the first local header at 0 and finds that of
  // font.txt.
  const size_t font = bytes.find("PK\x03\x04", 4);
  // The CRC field starts 14 bytes into a local header. XOR with a nonzero value is certain to
  // change the byte, whatever it was.
  bytes[font + 14] = static_cast<char>(bytes[font + 14] ^ 0x55);
  const size_t song = bytes.find("PK\x03\x04", font + 4);
  // 30 bytes of fixed header, 18 of the name "Snd/Music/song.ogg" and 100 of its 700 data bytes
  // are kept. The cut also removes empty.bin and the central directory, so three entries remain,
  // of which only Title.PNG is sound.
  WriteFile(dir / "bad.rez", bytes.substr(0, song + 30 + 18 + 100));
  const CommandResult bad = Bexpack("verify bad.rez");
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out, "bad.rez: 3 entries, 2 failed\n");
  EXPECT_EQ(bad.err,
            "bexpack: bad.rez: no central directory: the pack is cut short, or not a ZIP archive\n"
            "bexpack: CRC Error in \"font.txt\".\n"
            "bexpack: \"snd\\music\\song.ogg\" is cut short.\n");
  // Extracting checks the CRC as well, so the damaged entry is refused there too.
  EXPECT_EQ(Bexpack("extract bad.rez font.txt").status, 1);
}

TEST_F(BexpackTest, ListAndVerifyFailWhereAZipToolSeesOtherEntries) {
  // Shifted by two bytes, the first header is missed and the second found (at offset 40).
  WriteFile(dir / "shifted.rez", "xx" + BuildZip({Stored("a.txt", "one"), Stored("b.txt", "two")}));
  // With false, the pack ends after its entries and has no central directory.
  WriteFile(dir / "headers-only.rez", BuildZip({Stored("a.txt", "one")}, false));
  WriteFile(dir / "text.rez", "root:x:0:0:root:/root:/bin/bash\n");
  WriteFile(dir / "empty.rez", "");
  // A zip written to a pipe keeps each entry's sizes in a data descriptor after its data.
  ASSERT_EQ(RunCommand("python3 -c \"import sys, zipfile\n"
                       "z = zipfile.ZipFile(sys.stdout.buffer, 'w', zipfile.ZIP_DEFLATED)\n"
                       "z.writestr('one.txt', 'hello ' * 100)\n"
                       "z.writestr('two.txt', 'world ' * 100)\n"
                       "z.close()\" | (cat > streamed.zip)",
                       dir)
                .status,
            0);
  // An entry known only from the central directory still counts in the summary: shifted.rez has
  // b.txt, which is reached, and a.txt, which is not, giving 2 entries and 1 failed.
  // headers-only.rez shows that verify can fail with 0 failed entries, because the missing
  // directory is an error of the pack itself.
  const struct {
    std::string pack;
    std::vector<std::string> reasons;
    std::string summary;  // of verify; empty when verify stops before it
  } cases[] = {
      {"shifted.rez",
       {"shifted.rez: the archive starts 2 bytes into the file",
        "\"a.txt\" is listed in the central directory, but the reader does not reach it"},
       "shifted.rez: 2 entries, 1 failed\n"},
      {"streamed.zip",
       {"\"one.txt\" keeps its sizes and CRC-32 in a data descriptor",
        "\"two.txt\" is listed in the central directory, but the reader does not reach it"},
       "streamed.zip: 2 entries, 2 failed\n"},
      {"headers-only.rez",
       {"headers-only.rez: no central directory"},
       "headers-only.rez: 1 entries, 0 failed\n"},
      {"text.rez", {"text.rez: not a pack: it holds no entry"}, ""},
      {"empty.rez", {"empty.rez: not a pack: it holds no entry"}, ""},
      {"/dev/null", {"/dev/null: not a pack: it holds no entry"}, ""},
  };
  for (const auto& c : cases) {
    for (const std::string command : {"list ", "verify "}) {
      SCOPED_TRACE(command + c.pack);
      const CommandResult result = Bexpack(command + c.pack);
      EXPECT_EQ(result.status, 1);
      for (const std::string& reason : c.reasons) EXPECT_THAT(result.err, HasSubstr(reason));
      // Only verify ends with a summary, so the output of list is not compared here.
      if (command == "verify ") {
        EXPECT_EQ(result.out, c.summary);
      }
    }
  }
}

TEST_F(BexpackTest, ListEscapesNamesThatCouldSteerATerminal) {
  // The literal is split before "2J" because a hexadecimal escape takes every hex digit that
  // follows, and the 2 would be read as part of \x9b.
  WriteFile(dir / "names.rez", BuildZip({Stored("red\x1b[31m.png", ""), Stored("two\nlines", ""),
                                         Stored("tab\there", ""), Stored("say \"hi\"", ""),
                                         Stored("caf\xc3\xa9/ok", ""),
                                         Stored("c1\xc2\x9b"
                                                "2J",
                                                ""),
                                         Stored("latin\xe9", "")}));
  const CommandResult list = Bexpack("list names.rez");
  EXPECT_EQ(list.status, 0) << list.err;
  // A name is quoted only when something in it needs escaping. Valid printable UTF-8 such as the
  // accented letter passes unchanged, and so does the backslash made from its slash. The bytes C2
  // 9B are valid UTF-8 too, but encode a control character, so they appear as octal 302 and 233. A
  // lone E9 is not valid UTF-8 and becomes 351.
  EXPECT_EQ(list.out,
            "\"red\\033[31m.png\"\t0\tstored\t00000000\n"
            "\"two\\nlines\"\t0\tstored\t00000000\n"
            "\"tab\\there\"\t0\tstored\t00000000\n"
            "\"say \\\"hi\\\"\"\t0\tstored\t00000000\n"
            "caf\xc3\xa9\\ok\t0\tstored\t00000000\n"
            "\"c1\\302\\2332j\"\t0\tstored\t00000000\n"
            "\"latin\\351\"\t0\tstored\t00000000\n");
  // Messages that carry a name are escaped too.
  const CommandResult missing = Bexpack("extract names.rez $(printf 'x\\033]0;owned\\007') out");
  // printf in the shell turns the octal escapes into real ESC and BEL bytes, so the tool receives
  // control characters, not backslashes.
  EXPECT_EQ(missing.err, "bexpack: no entry \"x\\033]0;owned\\a\" in names.rez\n");
}

TEST_F(BexpackTest, ExtractReplacesOutOnlyWhenCompleteAndNeverRemovesIt) {
  ASSERT_EQ(Bexpack("create p.rez " + files).status, 0);
  const std::string font = ReadFile(dir / "font.txt");
  WriteFile(dir / "old.txt", "what was there");
  // chmod sets the mode exactly, whatever the umask, so the later check can tell kept permissions
  // from those of a newly made file.
  chmod((dir / "old.txt").c_str(), 0640);

  // A write that fails half way (here a file size limit below font.txt's 20000 bytes, as a
  // full disk would) leaves OUT as it was and nothing else behind.
  const std::vector<std::string> before = FilesIn(dir);
  // Ignoring XFSZ is inherited by the tool, so passing the limit makes write fail with an error
  // instead of killing the process. Eight blocks are at most 8192 bytes, whether the shell counts
  // in 512 or 1024. The parentheses confine both settings to a subshell.
  const CommandResult limited = RunCommand(
      "(trap '' XFSZ; ulimit -f 8; " + BEXPACK + " extract p.rez font.txt old.txt)", dir);
  EXPECT_EQ(limited.status, 1);
  EXPECT_THAT(limited.err, HasSubstr("old.txt: File too large"));
  EXPECT_EQ(ReadFile(dir / "old.txt"), "what was there");
  EXPECT_EQ(FilesIn(dir), before);

  // A link to a device is written through and kept, also when the device fails the write.
  fs::create_symlink("/dev/full", dir.path / "full");
  const CommandResult full = Bexpack("extract p.rez font.txt full");
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(full.err, "bexpack: full: No space left on device\n");
  EXPECT_TRUE(fs::is_symlink(dir.path / "full"));
  EXPECT_EQ(Bexpack("extract p.rez font.txt /dev/null").status, 0);

  // Done: the file takes OUT's place with OUT's permissions; a link keeps pointing at it.
  EXPECT_EQ(Bexpack("extract p.rez font.txt old.txt").status, 0);
  EXPECT_EQ(ReadFile(dir / "old.txt"), font);
  EXPECT_EQ(fs::status(dir.path / "old.txt").permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  fs::create_symlink("old.txt", dir.path / "link.txt");
  // An empty entry makes the effect visible: old.txt, reached through the link, must lose its
  // 20000 bytes.
  EXPECT_EQ(Bexpack("extract p.rez empty.bin link.txt").status, 0);
  EXPECT_TRUE(fs::is_symlink(dir.path / "link.txt"));
  EXPECT_EQ(ReadFile(dir / "old.txt"), "");
}

TEST_F(BexpackTest, CreateReplacesAPackAnEmptyFileAndWithForceAnyFile) {
  ASSERT_EQ(Bexpack("create p.rez " + files).status, 0);
  WriteFile(dir / "notes.txt", "not a pack");
  WriteFile(dir / "new.rez", "");
  // The three outputs are an existing pack, an empty file and a file that is neither. Only the
  // last needs --force, which is accepted after the pack's name.
  for (const std::string arguments :
       {"create p.rez font.txt", "create new.rez font.txt", "create notes.txt --force font.txt"}) {
    EXPECT_EQ(Bexpack(arguments).status, 0) << arguments;
    // "create " is 7 characters long, so the pack's name runs from there to the next space: in
    // "create p.rez font.txt" that space is at 12, giving 5 characters.
    const std::string pack = arguments.substr(7, arguments.find(' ', 7) - 7);
    EXPECT_EQ(Bexpack("verify " + pack).out, pack + ": 1 entries, 0 failed\n");
  }
}

TEST_F(BexpackTest, FailuresEndWithTheirStatusAndMessage) {
  ASSERT_EQ(Bexpack("create p.rez " + files).status, 0);
  // On Linux a backslash is an ordinary character in a file name and case is significant, so these
  // are four real, separate files. The cases below therefore fail on their names, not because a
  // file is absent.
  WriteFile(dir / "FONT.TXT", "other");
  WriteFile(dir / "Gfx\\Title.PNG", "other");
  WriteFile(dir / "..\\evil", "climbs");
  WriteFile(dir / "Gfx\\..\\font.txt", "climbs");
  const std::string pack = ReadFile(dir / "p.rez");
  const std::string font = ReadFile(dir / "font.txt");
  // Taken after all the inputs are written, so any difference at the end comes from the failing
  // runs.
  const std::vector<std::string> before = FilesIn(dir);
  const struct {
    std::string arguments;
    int status;
    std::string message;
  } cases[] = {
      {"", 2, "no command given"},
      {"pack p.rez", 2, "unknown command \"pack\""},
      {"list", 2, "list takes one PACK"},
      {"verify a.rez b.rez", 2, "verify takes one PACK"},
      {"extract p.rez", 2, "extract takes a PACK, a NAME"},
      {"create p.rez", 2, "create needs a PACK and at least one FILE"},
      {"create p.rez --fast font.txt", 2, "unknown option --fast"},
      {"list absent.rez", 1, "Cannot open file \"absent.rez\""},
      {"verify Gfx", 1, "Cannot read file \"Gfx\""},
      {"extract p.rez absent.txt out.txt", 1, "no entry \"absent.txt\" in p.rez"},
      {"create p.rez font.txt absent.txt", 1, "absent.txt: No such file or directory"},
      {"create p.rez Gfx", 1, "Gfx: not a regular file"},
      {"create p.rez font.txt ./font.txt", 1, "./font.txt: given twice as \"font.txt\""},
      {"create p.rez ../" + dir.path.filename().string() + "/font.txt", 1, "may not climb out"},
      {"create p.rez Gfx/../font.txt", 1, "may not climb out"},
      // Names the game's reader cannot tell apart, or that climb out between its separators.
      {"create p.rez font.txt FONT.TXT", 1,
       "\"FONT.TXT\" and \"font.txt\" are one name to the game"},
      {"create p.rez Gfx/Title.PNG 'Gfx\\Title.PNG'", 1,
       "\"Gfx\\Title.PNG\" and \"Gfx/Title.PNG\" are one name"},
      {"create p.rez '..\\evil'", 1, "may not climb out"},
      {"create p.rez 'Gfx\\..\\font.txt'", 1, "may not climb out"},
      // Outputs it would wrongly replace; the first when the pack's name is forgotten.
      {"create font.txt empty.bin", 1, "font.txt: exists and is not a pack"},
      {"create p.rez font.txt p.rez", 1, "p.rez: is also one of the files to pack"},
      {"create --force p.rez ./p.rez", 1, "p.rez: is also one of the files to pack"},
      {"create Gfx font.txt", 1, "Gfx: not a regular file"},
  };
  // The newline count can be compared with the status itself: a failure with status 1 prints one
  // line, a usage error with status 2 prints its message and one usage line.
  for (const auto& c : cases) {
    const CommandResult result = Bexpack(c.arguments);
    EXPECT_EQ(result.status, c.status) << c.arguments;
    EXPECT_THAT(result.err, ::testing::StartsWith("bexpack: ")) << c.arguments;
    EXPECT_THAT(result.err, HasSubstr(c.message)) << c.arguments;
    // A run-time failure is one line; a usage error is followed by the usage.
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), c.status) << c.arguments;
    if (c.status == 2) {
      EXPECT_THAT(result.err, HasSubstr("\nusage: bexpack create ")) << c.arguments;
    }
    EXPECT_EQ(result.out, "") << c.arguments;
  }
  // A failed create leaves the older pack and the files as they were, and no temporary file.
  EXPECT_EQ(ReadFile(dir / "p.rez"), pack);
  EXPECT_EQ(ReadFile(dir / "font.txt"), font);
  EXPECT_EQ(FilesIn(dir), before);
}

TEST_F(BexpackTest, HelpAndVersionGoToStandardOutput) {
  for (const std::string arguments : {"--help", "-h", "create --help"}) {
    const CommandResult help = Bexpack(arguments);
    EXPECT_EQ(help.status, 0) << arguments;
    for (const std::string part : {"bexpack create PACK [--store] [--force] FILE...",
                                   "bexpack list PACK", "bexpack extract PACK NAME [OUT]",
                                   "bexpack verify PACK", "exit status:", "  2  a usage error"})
      EXPECT_THAT(help.out, HasSubstr(part)) << arguments;
    EXPECT_EQ(help.err, "") << arguments;
  }
  const CommandResult version = Bexpack("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_THAT(version.out, ::testing::MatchesRegex("bexpack [0-9]+\\.[0-9]+.*\n"));
}

TEST_F(BexpackTest, ProgressIsRedrawnOnlyOnATerminal) {
  const CommandResult small = Bexpack("create p.rez " + files);
  EXPECT_EQ(small.err, "");
  // 17 MiB is enough to bring up progress, which the small pack above does not show. The 20000
  // bytes of font.txt do not change the rounded total of 17.
  WriteFile(dir / "big.txt", Compressible(17 << 20, 4));
  const CommandResult logged = Bexpack("create big.rez big.txt font.txt");
  EXPECT_EQ(logged.status, 0);
  EXPECT_THAT(logged.err, HasSubstr("bexpack: packing 100% (17 of 17 MiB)\n"));
  EXPECT_THAT(logged.err, Not(HasSubstr("\r")));
  // Eleven lines leave room for one at each tenth from 0% to 100%, so a log is not flooded.
  EXPECT_LE(std::count(logged.err.begin(), logged.err.end(), '\n'), 11);
  EXPECT_EQ(Bexpack("verify big.rez").status, 0);

  const CommandResult shown =
      RunOnTerminal(BEXPACK + " create --store big.rez big.txt font.txt", dir);
  EXPECT_EQ(shown.status, 0);
  // The tool ends the line with a plain newline; the terminal shows it as \r\n.
  EXPECT_THAT(shown.out, HasSubstr("\rbexpack: packing 100% (17 of 17 MiB)\r\n"));
  EXPECT_GE(std::count(shown.out.begin(), shown.out.end(), '\r'), 50) << "one line, redrawn";
}

TEST_F(BexpackTest, ExtractRefusesToWriteBinaryToATerminal) {
  ASSERT_EQ(Bexpack("create p.rez " + files).status, 0);
  // Standard output and error are the same terminal here, so the exact comparison also proves that
  // no byte of the entry was written before the refusal.
  const CommandResult refused = RunOnTerminal(BEXPACK + " extract p.rez font.txt", dir);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out,
            "bexpack: standard output is a terminal; give OUT, or send the output to a file or a "
            "pipe\r\n");
  // Input and error are still the terminal, so this shows that only standard output decides. The
  // status is that of cat, the last command of the pipe, which is why the copied bytes are
  // compared as well.
  const CommandResult piped =
      RunOnTerminal(BEXPACK + " extract p.rez font.txt | cat > copy.txt", dir);
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(ReadFile(dir / "copy.txt"), ReadFile(dir / "font.txt"));
}

TEST_F(BexpackTest, InterruptedCreateRemovesItsTemporaryPack) {
  // A large file of zeros (sparse, so it costs no disk) keeps create busy long enough.
  const std::string huge = dir / "huge.bin";
  WriteFile(huge, "");
  fs::resize_file(huge, uintmax_t{1536} << 20);
  for (const int signalNumber : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signalNumber);
    // Forked directly instead of through a shell, so that the signal reaches bexpack itself and
    // waitpid reports how bexpack ended.
    const pid_t child = fork();
    if (child == 0) {
      if (chdir(dir.path.c_str()) != 0) _exit(127);
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      execl(BEXPACK_PROGRAM.c_str(), "bexpack", "create", "big.rez", "huge.bin",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    ASSERT_GT(child, 0);
    // The dot at the end of the prefix keeps the finished big.rez from being taken for a temporary
    // file.
    const auto temporaryExists = [&] {
      for (const std::string& name : FilesIn(dir))
        if (name.starts_with("big.rez.")) return true;
      return false;
    };
    // The limit makes the test fail rather than hang if no temporary file ever appears.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The signal must arrive while the temporary pack exists; sent earlier, there would be nothing
    // to remove and the test would prove nothing.
    while (!temporaryExists() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(temporaryExists());
    kill(child, signalNumber);
    int status = 0;
    // The folder is checked only after the process has ended, when its cleanup can no longer be
    // under way.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The tool must die of the signal itself, not exit with a status after cleaning up, so that
    // its parent can see it was interrupted.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signalNumber) << status;
    EXPECT_FALSE(temporaryExists());
    EXPECT_FALSE(fs::exists(dir.path / "big.rez"));
  }
}

}  // namespace
