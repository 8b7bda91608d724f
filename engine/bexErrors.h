// bexErrors.h - the exceptions that can leave the engine.
//
// The engine reports almost every failure through its log and a false/null result. Four kinds of
// failure are raised instead: a bad pack entry index and a damaged pack entry (bexZipPack), a
// character defined twice in a font description (bexFont), and input/output errors of the file
// layer (a file that exists but cannot be opened, the log file). Nothing inside the engine
// catches them; the program entry does.
#pragma once

#include <stdexcept>
#include <string>

// The base exception class: a message and nothing else.
class Exception : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A file that exists but cannot be opened, read or written; the message names the file.
class EFileError : public Exception {
 public:
  using Exception::Exception;
};

// A failed internal consistency check, such as a font character defined twice.
class EAssertionFailed : public Exception {
 public:
  using Exception::Exception;
};
