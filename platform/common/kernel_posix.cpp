// kernel_posix.cpp - the kernel services on a POSIX system: file opening and the date line.
#include <langinfo.h>

#include <clocale>
#include <ctime>

#include "platform/kernel.h"

namespace platform {

// POSIX has no sharing modes: other programs' writes are not kept out.
std::FILE* OpenSharedFile(const std::string& name, const char* mode) {
  return std::fopen(ResolveFileName(name).c_str(), mode);
}

std::string LocalDateTimeText() {
  // The locale's own formats: the weekday, day, month and year with the month's name (the long
  // date), then the locale's time format.
  std::setlocale(LC_TIME, "");
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  const std::string format = std::string("%A, %d %B %Y, ") + nl_langinfo(T_FMT);
  char text[256];
  const std::size_t length = std::strftime(text, sizeof text, format.c_str(), &local);
  return std::string(text, length);
}

}  // namespace platform
