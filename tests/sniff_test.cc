/*
 * Checks sniffContentType against a table of leading bytes, checks that bytes past the first 512
 * are ignored, and checks the file checks built on it. isFileTypeGzip returns an error for a file
 * it cannot read a header from. For any other file that is not gzip it returns false and logs the
 * type it found. checkMime reports a file it cannot reopen.
 */
#include <gtest/gtest.h>

#include "decrypter/decrypters/filetype.h"
#include "decrypter/formats/sniff.h"
#include "tests/testutil.h"
#include "decrypter/platform/paths.h"

namespace orvane {
namespace {

using namespace std::string_literals;

TEST(Sniff, Table) {
  struct Case {
    std::string bytes, type;
  } cases[] = {
      {"\x1f\x8b\x08\x00rest"s, "application/x-gzip"},
      {"\x1f\x8b"s, "application/octet-stream"},
      {"\x1f\x8b\x09"s, "application/octet-stream"},
      {"U2FsdGVkX1+abc/def=="s, "text/plain; charset=utf-8"},
      {"BMxxxx"s, "image/bmp"},
      {"\x00\x00\x01\x00\x05\x00"s, "image/x-icon"},
      {"\x89PNG\r\n\x1a\n...."s, "image/png"},
      {"  <html><body>"s, "text/html; charset=utf-8"},
      {"<!-- c -->"s, "text/html; charset=utf-8"},
      {"<?xml version"s, "text/xml; charset=utf-8"},
      {"%PDF-1.7"s, "application/pdf"},
      {"PK\x03\x04...."s, "application/zip"},
      {"GIF89a.."s, "image/gif"},
      {"\xef\xbb\xbfhello"s, "text/plain; charset=utf-8"},
      {"\xfe\xff\x00h"s, "text/plain; charset=utf-16be"},
      {"RIFF\x10\x00\x00\x00WEBPVP8 "s, "image/webp"},
      {"RIFF\x10\x00\x00\x00WAVEfmt "s, "audio/wave"},
      {"ID3\x03"s, "audio/mpeg"},
      {"wOFF...."s, "font/woff"},
      {"\x00\x00\x00\x18\x66typmp42\x00\x00\x00\x00mp42isom"s, "video/mp4"},
      {"\x1a\x45\xdf\xa3\x9f\x42\x86\x81\x01\x42\x82\x84webm"s, "video/webm"},
      {"\n\t hello"s, "text/plain; charset=utf-8"},
      {"hello\x01"s, "application/octet-stream"},
      {"text with \x1b escape"s, "text/plain; charset=utf-8"},  // ESC is not a binary data byte
  };
  // PrintToString shows the bytes escaped when a row fails.
  for (const auto& c : cases) EXPECT_EQ(sniffContentType(c.bytes), c.type) << testing::PrintToString(c.bytes);
}

TEST(Sniff, OnlyTheFirst512BytesCount) {
  // A control byte at offset 512 changes nothing, while in the table "hello\x01", whose control
  // byte falls inside the first 512, is binary.
  std::string text(512, 'a');
  EXPECT_EQ(sniffContentType(text + "\x01"), "text/plain; charset=utf-8");
}

TEST(Sniff, FileChecks) {
  test::ScratchDir dir;
  test::LogCapture log;
  test::writeFile(dir.file("empty"), "");
  test::writeFile(dir.file("gz"), "\x1f\x8b\x08\x00\x00"s);
  test::writeFile(dir.file("magic2"), "\x1f\x8b"s);

  // An empty file gives an EOF error rather than false, and the failed header read is logged.
  auto empty = isFileTypeGzip(dir.file("empty"));
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().text(), "EOF");
  EXPECT_TRUE(log.contains("Failed to read file header for validation: EOF"));

  auto gz = isFileTypeGzip(dir.file("gz"));
  ASSERT_TRUE(gz);
  EXPECT_TRUE(*gz);

  // Two bytes that begin like the gz file are too short to be gzip: the answer is false, not an
  // error, and the log names the type sniffed.
  auto two = isFileTypeGzip(dir.file("magic2"));
  ASSERT_TRUE(two);
  EXPECT_FALSE(*two);
  EXPECT_TRUE(log.contains("File isn't valid gzip, it's: application/octet-stream"));

  // A file that does not exist gives an error and a logged reopen failure; for the short file
  // checkMime returns the sniffed type itself.
  auto missing = checkMime(dir.file("missing"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(log.contains("Failed to reopen file for validation: "));
  EXPECT_EQ(*checkMime(dir.file("magic2")), "application/octet-stream");
}

}  // namespace
}  // namespace orvane
