// scripted.cpp - playing a script of input and captures on the headless desktop.
#include "platform/scripted.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <vector>

#include "platform/drivers.h"
#include "platform/headless.h"
#include "platform/soft.h"

namespace platform::scripted {

namespace {

// Plays a text script of input, captures and a quit against the headless desktop. Install parses
// the whole file and sorts the commands by frame, then installs the desktop, hooks OnIdle into it
// and selects the software display driver. Each idle callback runs the commands that are due,
// counts a frame and moves the virtual clock on by this many milliseconds. The Player, shared with
// the hook, carries the position in the script from one callback to the next. Once the commands
// run out, the window is asked to close.
constexpr DWORD kFrameMs = 16;

enum class Action {
  kMove,
  kDown,
  kUp,
  kClick,
  kDoubleClick,
  kKey,
  kKeyDown,
  kKeyUp,
  kWheel,
  kCapture,
  kQuit
};

struct Command {
  // Compared with Player::framesDrawn, so frame 0 runs in the first idle callback.
  int frame = 0;
  Action action = Action::kQuit;
  int a = 0;  // x, key, button or notches
  int b = 0;  // y
  std::string path;
};

struct Player {
  std::vector<Command> commands;
  // Index of the first command that has not run; it only grows.
  std::size_t next = 0;
  int framesDrawn = 0;
  // Set once the close request is posted, so that the end of the script does not post a second
  // one.
  bool closed = false;
};

std::optional<int> ParseKey(std::string name) {
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (name.size() == 1 && (std::isalpha(static_cast<unsigned char>(name[0])) ||
                           std::isdigit(static_cast<unsigned char>(name[0])))) {
    // Virtual-key codes of letters and digits equal their upper-case ASCII codes.
    return std::toupper(static_cast<unsigned char>(name[0]));
  }
  static const std::pair<const char*, int> kNames[] = {
      {"space", VK_SPACE}, {"return", VK_RETURN},  {"enter", VK_RETURN}, {"escape", VK_ESCAPE},
      {"tab", VK_TAB},     {"backspace", VK_BACK}, {"left", VK_LEFT},    {"right", VK_RIGHT},
      {"up", VK_UP},       {"down", VK_DOWN},      {"shift", VK_SHIFT},  {"control", VK_CONTROL},
      {"alt", VK_MENU}};
  for (const auto& [known, key] : kNames) {
    if (name == known) return key;
  }
  char* end = nullptr;
  // A lone "f" was taken as a letter above. "f5" yields VK_F1 + 4, while "f13" and "f5x" fall
  // through and end as unknown.
  if (name.size() >= 2 && name[0] == 'f' && std::isdigit(static_cast<unsigned char>(name[1]))) {
    const long n = std::strtol(name.c_str() + 1, &end, 10);
    if (*end == '\0' && n >= 1 && n <= 12) return VK_F1 + static_cast<int>(n) - 1;
  }
  if (name.rfind("0x", 0) == 0) {
    const long code = std::strtol(name.c_str(), &end, 16);
    // The end check also rejects a bare "0x", where strtol reads only the zero and stops at the x.
    if (*end == '\0' && code > 0 && code < 0xFF) return static_cast<int>(code);
  }
  return std::nullopt;
}

std::optional<int> ParseButton(const std::string& name) {
  // An empty name means left, so a script can say just "click".
  if (name.empty() || name == "left") return static_cast<int>(headless::Button::kLeft);
  if (name == "right") return static_cast<int>(headless::Button::kRight);
  if (name == "middle") return static_cast<int>(headless::Button::kMiddle);
  return std::nullopt;
}

// One line into a command; the error text when it is not one.
// What a command takes after its name.
enum class Arguments { kNone, kPoint, kButton, kKey, kNumber, kPath };

struct CommandSyntax {
  const char* name;
  Action action;
  Arguments arguments;
};

constexpr CommandSyntax kCommands[] = {
    {"move", Action::kMove, Arguments::kPoint},
    {"down", Action::kDown, Arguments::kButton},
    {"up", Action::kUp, Arguments::kButton},
    {"click", Action::kClick, Arguments::kButton},
    {"doubleclick", Action::kDoubleClick, Arguments::kButton},
    {"key", Action::kKey, Arguments::kKey},
    {"keydown", Action::kKeyDown, Arguments::kKey},
    {"keyup", Action::kKeyUp, Arguments::kKey},
    {"wheel", Action::kWheel, Arguments::kNumber},
    {"capture", Action::kCapture, Arguments::kPath},
    {"quit", Action::kQuit, Arguments::kNone},
};

// Reads the command's arguments into it; the error text when they are wrong.
bool ParseArguments(std::istringstream& words, Arguments arguments, Command& command,
                    std::string& error) {
  std::string word;
  std::optional<int> parsed;
  switch (arguments) {
    case Arguments::kNone:
      return true;
    case Arguments::kPoint:
      if (words >> command.a >> command.b) return true;
      error = "move needs x and y";
      return false;
    case Arguments::kNumber:
      if (words >> command.a) return true;
      error = "wheel needs a number of notches";
      return false;
    case Arguments::kPath:
      // Read as one word, so the file name cannot contain spaces.
      if (words >> command.path) return true;
      error = "capture needs a file name";
      return false;
    case Arguments::kButton:
      // With no word left, the string stays empty: ParseButton takes that as left, whereas
      // ParseKey below refuses it.
      words >> word;
      parsed = ParseButton(word);
      if (!parsed) error = "unknown button \"" + word + "\"";
      break;
    case Arguments::kKey:
      words >> word;
      parsed = ParseKey(word);
      if (!parsed) error = "unknown key \"" + word + "\"";
      break;
  }
  command.a = parsed.value_or(0);
  return parsed.has_value();
}

// One line into a command; the error text when it is not one.
std::optional<Command> ParseLine(std::istringstream& words, std::string& error) {
  Command command;
  std::string name;
  if (!(words >> command.frame) || command.frame < 0) {
    error = "a line must start with a frame number";
    return std::nullopt;
  }
  if (!(words >> name)) {
    error = "a frame number without a command";
    return std::nullopt;
  }
  const auto* syntax = std::find_if(std::begin(kCommands), std::end(kCommands),
                                    [&](const CommandSyntax& c) { return name == c.name; });
  if (syntax == std::end(kCommands)) {
    error = "unknown command \"" + name + "\"";
    return std::nullopt;
  }
  command.action = syntax->action;
  if (!ParseArguments(words, syntax->arguments, command, error)) return std::nullopt;
  // Rejects leftovers such as the 3 in "5 move 1 2 3". After a button command without an argument
  // the stream has already failed, so this read fails too and the line is accepted.
  if (std::string extra; words >> extra) {
    error = "unexpected \"" + extra + "\" after the command";
    return std::nullopt;
  }
  return command;
}

void Run(Player& player, const Command& command) {
  // Meaningful only for the button actions; the others read command.a as a plain number.
  const auto button = static_cast<headless::Button>(command.a);
  switch (command.action) {
    case Action::kMove:
      headless::MoveMouse(command.a, command.b);
      break;
    case Action::kDown:
      headless::ButtonDown(button);
      break;
    case Action::kUp:
      headless::ButtonUp(button);
      break;
    case Action::kClick:
      headless::Click(button);
      break;
    case Action::kDoubleClick:
      headless::DoubleClick(button);
      break;
    case Action::kKey:
      headless::KeyPress(command.a);
      break;
    case Action::kKeyDown:
      headless::KeyDown(command.a);
      break;
    case Action::kKeyUp:
      headless::KeyUp(command.a);
      break;
    case Action::kWheel:
      // Windows counts one wheel notch as 120, so 2 notches become 240 and a negative number turns
      // the other way.
      headless::Wheel(command.a * 120);
      break;
    case Action::kCapture:
      // A failed capture is reported, but the script carries on.
      if (!soft::CapturePresentedFrame(command.path)) {
        std::fprintf(stderr, "BEX_HEADLESS: could not write frame %d to %s\n", command.frame,
                     command.path.c_str());
      }
      break;
    case Action::kQuit:
      headless::CloseButton();
      player.closed = true;
      break;
  }
}

// Called whenever the frame loop has dispatched every message: once per frame.
void OnIdle(Player& player) {
  // Using <= lets one callback run several commands of the same frame, in their sorted order.
  while (player.next < player.commands.size() &&
         player.commands[player.next].frame <= player.framesDrawn) {
    Run(player, player.commands[player.next++]);
  }
  // An empty script gets here in the first callback and closes at once.
  if (player.next == player.commands.size() && !player.closed) {
    headless::CloseButton();
    player.closed = true;
  }
  // Counted after the commands have run, so input given for frame n is stamped with the time
  // before this frame's clock step.
  ++player.framesDrawn;
  headless::Advance(kFrameMs);
}

}  // namespace

bool Install(const std::string& scriptPath) {
  std::ifstream in(scriptPath);
  if (!in) {
    std::fprintf(stderr, "BEX_HEADLESS: cannot read the script %s\n", scriptPath.c_str());
    return false;
  }
  auto player = std::make_shared<Player>();
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    const std::size_t hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    // Blank and comment-only lines are skipped but still counted, which keeps the line numbers in
    // error messages right.
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    std::istringstream words(line);
    std::string error;
    std::optional<Command> command = ParseLine(words, error);
    if (!command) {
      std::fprintf(stderr, "BEX_HEADLESS: %s:%d: %s\n", scriptPath.c_str(), number, error.c_str());
      // One bad line rejects the whole script, before the desktop or the driver has been touched.
      return false;
    }
    player->commands.push_back(std::move(*command));
  }
  // The sort must be stable: commands of the same frame keep their file order, such as a "down"
  // before its "up".
  std::stable_sort(player->commands.begin(), player->commands.end(),
                   [](const Command& x, const Command& y) { return x.frame < y.frame; });

  // The final 0 keeps a value that is already set in the environment.
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  // Must come before config() and OnIdle(), which abort when no desktop is installed.
  headless::Install();
  // The clock moves only by whole frames, so every run of a script draws the same pictures.
  headless::config().readsPerMillisecond = 0;
  // The lambda holds a share of the player, keeping it alive as long as the hook exists.
  headless::OnIdle([player] { OnIdle(*player); });
  soft::ResetDriver();
  InstallDisplaySystem(&soft::Driver());
  return true;
}

}  // namespace platform::scripted
