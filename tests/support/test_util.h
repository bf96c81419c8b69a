#ifndef QUILLON_TESTS_SUPPORT_TEST_UTIL_H
#define QUILLON_TESTS_SUPPORT_TEST_UTIL_H

// Checks every test area shares: catching the exception a call throws and
// checking its code and text (the assertion form too), text prefixes and
// suffixes, and hex texts of byte buffers. Outside tools as peers are in
// support/peers.h, which this header brings along.

#include "core/mp4_exception.h"
#include "support/peers.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace trov_test {

/// Runs `f`, which must throw trov::exception, and returns what it threw.
trov::exception thrown_by(std::function<void()> const& f);

/// Runs `f`, which must throw trov::exception with `code`; returns its text.
std::string failure_text(std::function<void()> const& f, trov_result code);

/// Runs `f`, which must throw `code` with exactly `text`.
void expect_failure(std::function<void()> const& f, trov_result code,
                    std::string const& text);

/// Runs `f`, which must throw `code` with a text that contains `part`.
void expect_failure_containing(std::function<void()> const& f,
                               trov_result code, std::string const& part);

/// Runs `f`, which must throw a plain std::runtime_error (not a
/// trov::exception) with exactly `text`: for the few places that throw, or
/// pass on, an error that is not one of ours.
void expect_runtime_error(std::function<void()> const& f,
                          std::string const& text);

/// Runs `f`, which must fail the check `condition` (assertion form) with
/// `where` in the function's place.
void expect_check(std::function<void()> const& f, trov_result code,
                  std::string const& condition, std::string const& where);

bool starts_with(std::string const& text, std::string const& prefix);

bool ends_with(std::string const& text, std::string const& suffix);

/// The bytes of a hex text (two digits a byte, either case).
std::vector<uint8_t> bytes_of_hex(std::string const& hex);

/// Lower-case hex text of bytes.
std::string hex_of_bytes(uint8_t const* data, std::size_t size);

std::string hex_of_bytes(std::vector<uint8_t> const& bytes);

/// The bytes of an ffprobe hex dump (-show_data: "00000000: 0000 0001 ...
/// ascii" lines).
std::vector<uint8_t> bytes_of_dump(std::string const& dump);

} // namespace trov_test

#endif
