// zipFormat.h - the numbers of the ZIP format that bexpack writes and checks.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t LOCAL_HEADER_SIGNATURE = 0x04034B50;
constexpr uint32_t CENTRAL_HEADER_SIGNATURE = 0x02014B50;
constexpr uint32_t END_RECORD_SIGNATURE = 0x06054B50;
constexpr size_t LOCAL_HEADER_SIZE = 30;    // without name and extra field
constexpr size_t CENTRAL_HEADER_SIZE = 46;  // without name, extra field and comment
constexpr size_t END_RECORD_SIZE = 22;      // without comment
constexpr uint16_t FLAG_DATA_DESCRIPTOR = 1 << 3;
