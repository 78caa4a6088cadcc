// Benchmark corpus loading shared by the decompression benchmarks: reads the
// files that bench/corpus.py writes, generating them first when no folder is
// given on the command line.
#pragma once

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace kovabench {

struct CorpusFile {
  std::string name;
  std::vector<uint8_t> data;
};

// The corpus in argv[1], or a freshly generated one (in a temporary folder
// that is removed again).
inline std::vector<CorpusFile> LoadCorpus(int argc, char** argv) {
  std::string dir;
  bool generated = false;
  if (argc > 1) {
    dir = argv[1];
  } else {
    char pattern[] = "/tmp/kova-corpus-XXXXXX";
    if (!mkdtemp(pattern)) {
      std::perror("mkdtemp");
      std::exit(1);
    }
    dir = pattern;
    std::string cmd = std::string("python3 '") + KOVA_SOURCE_DIR + "/bench/corpus.py' '" + dir + "'";
    if (std::system(cmd.c_str()) != 0) {
      std::fprintf(stderr, "corpus generation failed: %s\n", cmd.c_str());
      std::exit(1);
    }
    generated = true;
  }
  std::vector<CorpusFile> files;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name.empty() || name[0] == '.') continue;  // ., .. and marker files
      std::ifstream f(dir + "/" + name, std::ios::binary);
      CorpusFile file{name, std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {})};
      if (!file.data.empty()) files.push_back(std::move(file));
    }
    closedir(d);
  }
  if (generated) {
    for (const CorpusFile& f : files) unlink((dir + "/" + f.name).c_str());
    rmdir(dir.c_str());
  }
  std::sort(files.begin(), files.end(),
            [](const CorpusFile& a, const CorpusFile& b) { return a.name < b.name; });
  if (files.empty()) {
    std::fprintf(stderr, "no corpus files in %s\n", dir.c_str());
    std::exit(1);
  }
  return files;
}

}  // namespace kovabench
