// The check string's reader against the C library's sscanf with the same
// conversions: the same verdict and the same five values for every string.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

#include "codec/atob.h"
#include "codec/scan.h"

namespace lanferry {
namespace {

struct Reading {
  bool ok;
  int32_t n1, n2;
  uint32_t s3, s4, s5;
  bool operator==(const Reading&) const = default;
};

// What the decoder took the string for when it read it with sscanf into
// longs (64 bits on this host) and range-checked the values.
Reading bylibrary(const std::string& s) {
  static_assert(sizeof(long) == 8, "the reference needs 64-bit longs");
  long n1 = 0, n2 = 0;
  unsigned long s3 = 0, s4 = 0, s5 = 0;
  Reading r{};
  if (std::sscanf(s.c_str(), CHECK_FORMAT, &n1, &n2, &s3, &s4, &s5) != 5) return r;
  if (n1 < 0 || n1 > INT32_MAX || n2 < 0 || n2 > INT32_MAX) return r;
  if (s3 > UINT32_MAX || s4 > UINT32_MAX || s5 > UINT32_MAX) return r;
  return {true, static_cast<int32_t>(n1), static_cast<int32_t>(n2), static_cast<uint32_t>(s3),
          static_cast<uint32_t>(s4), static_cast<uint32_t>(s5)};
}

Reading byours(const std::string& s) {
  Reading r{};
  r.ok = readcheck(s.c_str(), r.n1, r.n2, r.s3, r.s4, r.s5);
  if (!r.ok) r = Reading{};
  return r;
}

TEST(CheckString, ReadAsTheLibraryReadsIt) {
  const char* const cases[] = {
      // The encoder's own form.
      "720{2d0{0{2d0{0", "0{0{0{0{0", "1{1{ff{100{ff", "4{4{2{6{2",
      // Blanks of every kind before a number; none before a "{".
      " 4{\t4{\n2{\v6{\f2", "\r4{ 4{ 2{ 6{ 2", "4 {4{2{6{2", "4{4{2{6{2 ",
      // Signs.
      "+4{+4{+2{+6{+2", "-0{-0{-0{-0{-0", "-4{4{2{6{2", "4{-4{2{6{2", "4{4{-1{6{2",
      "4{4{2{6{-ffffffff", "+{4{2{6{2", "-{4{2{6{2", "4{4{2{6{+", "+-4{4{2{6{2",
      // Hex and octal forms of the first count; 0x in the hex fields.
      "0x10{10{0{10{0", "0X1f{1f{0{1f{0", "010{8{0{8{0", "08{8{0{8{0", "0{0x{0x{0X{0x",
      "0x{0{0{0{0", "0xg{0{0{0{0", "-0x10{10{0{10{0", "00x1{0{0{0{0", "0{0x0x1{0{0{0",
      " -0x{0{0{0{0", "017777777777{7fffffff{0{0{0", "020000000000{80000000{0{0{0",
      // Ranges: 32 bits and no more.
      "2147483647{7fffffff{ffffffff{ffffffff{ffffffff", "2147483648{7fffffff{0{0{0",
      "0{0{100000000{0{0", "0{0{0{0{fffffffff", "0{0{0{0{00000000000000000000ffffffff",
      "4294967296{0{0{0{0", "99999999999999999999999{0{0{0{0", "0{0{0{0{ffffffffffffffffffff",
      "-2147483648{0{0{0{0", "0{80000000{0{0{0",
      // Upper case, other separators, short strings, what follows the fifth.
      "4{4{2{6{2}junk", "4{4{2{6{2{9", "4{4{2{6{2x", "4{4{2{6", "4{4{2{6{", "", " ", "{",
      "4}4}2}6}2", "A{A{A{A{A", "10{A{B{C{D", "4{4{2{6{2\n", "4{4{2{6{G", "4{4{ {6{2",
  };
  for (const char* c : cases) {
    SCOPED_TRACE(std::string("check string \"") + c + "\"");
    EXPECT_EQ(byours(c), bylibrary(c));
  }
}

// Strings made of the characters that matter, in a bounded number of draws.
TEST(CheckString, RandomStringsReadAlike) {
  const std::string alphabet = "0123456789abcdefABCDEFxXgG+- \t\n{{{{}8";
  std::mt19937 rng(24);
  std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1), len(0, 40);
  int accepted = 0;
  for (int round = 0; round < 200000; ++round) {
    std::string s;
    for (size_t n = len(rng); n > 0; --n) s += alphabet[pick(rng)];
    const Reading want = bylibrary(s);
    ASSERT_EQ(byours(s), want) << "check string \"" << s << "\"";
    accepted += want.ok;
  }
  // The draws reached the accepting paths too, not only the refusals.
  EXPECT_GT(accepted, 0);
}

}  // namespace
}  // namespace lanferry
