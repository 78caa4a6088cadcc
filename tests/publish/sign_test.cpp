// Signing helpers: the command line kovac hands to the shell, and the
// check that a file is signed, on headers laid out here as the PE/COFF
// format describes them.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "builder/sign.h"

namespace {

// {file} becomes one shell word whatever the path holds: sh gives back
// exactly the path, each time it is named.
TEST(SignCommand, TheFileIsOneWordForTheShell) {
  for (const std::string path : {"/tmp/plain.exe", "/tmp/it's a \"test\" $HOME `x`/setup.exe", "/tmp/a b;c&d.exe"}) {
    std::string line = kovac::SignCommandLine("printf '%s|' {file} {file}.signed", path);
    FILE* pipe = popen(line.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buffer[512];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    EXPECT_EQ(pclose(pipe), 0) << line;
    EXPECT_EQ(out, path + "|" + path + ".signed|") << line;
  }
}

void Put32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = (char)(v >> (8 * i));
}
void Put16(std::string& s, size_t at, uint16_t v) {
  s[at] = (char)v;
  s[at + 1] = (char)(v >> 8);
}

// A PE32+ header: "MZ", e_lfanew 0x80, "PE\0\0", the COFF header with a
// 240-byte optional header, magic 0x20B, 16 data directories; the security
// directory (number 4) at optional header + 144. The file is 4096 bytes.
std::string PeFile(uint32_t tableOffset, uint32_t tableSize) {
  std::string f(4096, '\0');
  f[0] = 'M';
  f[1] = 'Z';
  Put32(f, 0x3C, 0x80);
  f.replace(0x80, 4, std::string("PE\0\0", 4));
  Put16(f, 0x80 + 20, 240);
  size_t optional = 0x80 + 24;
  Put16(f, optional, 0x20B);
  Put32(f, optional + 108, 16);
  Put32(f, optional + 144, tableOffset);
  Put32(f, optional + 148, tableSize);
  return f;
}

// A WIN_CERTIFICATE header at `at`: length, revision, type 2 (PKCS#7).
std::string WithCertificate(std::string f, size_t at, uint32_t length, uint16_t revision) {
  Put32(f, at, length);
  Put16(f, at + 4, revision);
  Put16(f, at + 6, 2);
  return f;
}

TEST(SignCheck, WhatCountsAsSigned) {
  const struct {
    std::string file;
    const char* reason;
  } cases[] = {
      {WithCertificate(PeFile(2048, 2048), 2048, 2000, 0x200), ""},
      {PeFile(0, 0), "no certificate table"},
      {std::string(4096, '\0'), "not a PE image"},
      {PeFile(4000, 200), "the certificate table lies outside the file"},
      {PeFile(0xFFFFFFF0, 0x20), "the certificate table lies outside the file"},
      {WithCertificate(PeFile(2044, 2048), 2044, 2000, 0x200), "the certificate table is not well formed"},
      {WithCertificate(PeFile(2048, 2048), 2048, 2000, 0x100), "the certificate table is not well formed"},
      {WithCertificate(PeFile(2048, 1024), 2048, 2000, 0x200), "the certificate table is not well formed"},
      {WithCertificate(PeFile(2048, 2048), 2048, 4, 0x200), "the certificate table is not well formed"},
  };
  for (const auto& k : cases) EXPECT_EQ(kovac::NotSignedReason(k.file), k.reason);
  // A header cut short is no PE image at all.
  EXPECT_EQ(kovac::NotSignedReason(PeFile(0, 0).substr(0, 0x80 + 24 + 100)), "not a PE image");
}

}  // namespace
