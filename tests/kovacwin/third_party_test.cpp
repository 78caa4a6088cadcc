// The libraries that kovac.exe links, as the Windows tree builds them from
// Debian's source packages: their output must be what Debian's own builds
// give for the same input (a different configuration, such as a wrong
// integer size, would show here before it shows in an installer).
//   liblzma: a raw x86 + LZMA2 stream of the input, against the xz tool.
//   libdivsufsort: the suffix array of the input, against a plain sort.
#include <gtest/gtest.h>

#include <divsufsort.h>
#include <lzma.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

namespace {

std::string ReadAll(const char* path) {
  std::string data;
  if (std::FILE* f = std::fopen(path, "rb")) {
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, n);
    std::fclose(f);
  }
  return data;
}

TEST(ThirdParty, LzmaEncodesAsDebiansXz) {
  const std::string input = ReadAll(KOVA_LZMA_INPUT);
  const std::string expected = ReadAll(KOVA_LZMA_EXPECTED);
  ASSERT_FALSE(input.empty());
  ASSERT_FALSE(expected.empty());
  lzma_options_lzma options;
  ASSERT_FALSE(lzma_lzma_preset(&options, 6));
  lzma_filter filters[] = {{LZMA_FILTER_X86, nullptr},
                           {LZMA_FILTER_LZMA2, &options},
                           {LZMA_VLI_UNKNOWN, nullptr}};
  std::vector<uint8_t> out(input.size() + input.size() / 2 + 4096);
  size_t written = 0;
  ASSERT_EQ(lzma_raw_buffer_encode(filters, nullptr, (const uint8_t*)input.data(), input.size(), out.data(),
                                   &written, out.size()),
            LZMA_OK);
  EXPECT_EQ(written, expected.size());
  EXPECT_TRUE(std::string((const char*)out.data(), written) == expected);
}

TEST(ThirdParty, DivsufsortSortsSuffixes) {
  std::string text = ReadAll(KOVA_LZMA_INPUT).substr(0, 4000) + "abracadabra abracadabra";
  std::vector<saidx_t> sa(text.size());
  ASSERT_EQ(divsufsort((const sauchar_t*)text.data(), sa.data(), (saidx_t)text.size()), 0);
  std::vector<saidx_t> slow(text.size());
  std::iota(slow.begin(), slow.end(), 0);
  std::sort(slow.begin(), slow.end(), [&](saidx_t a, saidx_t b) {
    return text.compare(a, std::string::npos, text, b, std::string::npos) < 0;
  });
  EXPECT_TRUE(sa == slow);
}

}  // namespace
