// Compression benchmark: our stream compressor against libbz2 at level 9 on
// the benchmark corpus. Prints, per file and in all, the compressed sizes
// and their ratio (target: ours at most 0.5% larger), the single-thread
// speeds (target: ours at least 1.5 times libbz2's) and our speed on all
// cores. Each of our streams is checked by decompressing it. Single-thread
// figures are CPU times of the calling thread, the all-cores figure is
// wall-clock time (compared with our one thread's wall-clock time).
//
// Usage: bench_compress CORPUS_DIR_OR_FILES...
#include <bzlib.h>
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "builder/compress/compressor.h"
#include "decompress/decompress.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Input {
  std::string name;
  std::vector<uint8_t> bytes;
};

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

void Collect(const std::string& path, std::vector<Input>* out) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    std::vector<std::string> names;
    if (DIR* d = opendir(path.c_str())) {
      while (dirent* e = readdir(d)) {
        if (e->d_name[0] != '.') names.push_back(e->d_name);
      }
      closedir(d);
    }
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) Collect(path + "/" + n, out);
  } else if (S_ISREG(st.st_mode)) {
    out->push_back({path.substr(path.find_last_of('/') + 1), ReadAll(path)});
  }
}

double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

double ThreadCpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

struct Timing {
  double wall = 1e30;  // best wall-clock time
  double cpu = 1e30;   // best CPU time of the calling thread
};

// Times f once and keeps the best figures. Work on the calling thread alone
// is compared by its CPU time, which other processes on the machine disturb
// less than the wall clock; work on several threads only has the wall
// clock.
template <typename F>
void Time(Timing* t, F f) {
  auto t0 = Clock::now();
  double c0 = ThreadCpuSeconds();
  f();
  t->cpu = std::min(t->cpu, ThreadCpuSeconds() - c0);
  t->wall = std::min(t->wall, Seconds(t0, Clock::now()));
}

size_t Bzip2Size(const std::vector<uint8_t>& in) {
  unsigned int outLen = static_cast<unsigned int>(in.size() + in.size() / 100 + 600);
  std::vector<char> out(outLen);
  int rc = BZ2_bzBuffToBuffCompress(out.data(), &outLen,
                                    const_cast<char*>(reinterpret_cast<const char*>(in.data())),
                                    static_cast<unsigned int>(in.size()), 9, 0, 0);
  if (rc != BZ_OK) {
    std::fprintf(stderr, "libbz2 failed: %d\n", rc);
    std::exit(1);
  }
  return outLen;
}

std::vector<uint8_t> Ours(const std::vector<uint8_t>& in, int threads) {
  std::vector<uint8_t> out;
  out.reserve(in.size() + in.size() / 50 + 1024);
  kovac::StreamCompressor c(threads, [&out](const uint8_t* p, size_t n) {
    out.insert(out.end(), p, p + n);
  });
  c.Write(in.data(), in.size());
  c.Finish();
  return out;
}

bool RoundTrips(const std::vector<uint8_t>& stream, const std::vector<uint8_t>& original) {
  std::unique_ptr<UnpackState> s(new UnpackState);
  DecompressReset(s.get());
  std::vector<uint8_t> out(original.size() + 1);
  s->nextIn = stream.data();
  s->availIn = static_cast<uint32_t>(stream.size());
  s->nextOut = out.data();
  s->availOut = static_cast<uint32_t>(out.size());
  int r = DecompressStep(s.get());
  size_t produced = static_cast<size_t>(s->nextOut - out.data());
  return r == 4 && produced == original.size() &&
         std::equal(original.begin(), original.end(), out.begin());
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<Input> inputs;
  for (int i = 1; i < argc; ++i) Collect(argv[i], &inputs);
  if (inputs.empty()) {
    std::fprintf(stderr, "usage: %s CORPUS_DIR_OR_FILES...\n", argv[0]);
    return 2;
  }
  const int cores = std::max(1u, std::thread::hardware_concurrency());
  const int rounds = 3;

  std::printf("%-24s %12s %12s %12s %8s %9s %9s %9s\n", "file", "bytes", "libbz2 -9", "ours",
              "ratio", "bz2 MB/s", "ours MB/s", "ours xN");
  size_t totalIn = 0, totalBz = 0, totalOurs = 0;
  double tBz = 0, tOne = 0, tOneWall = 0, tAll = 0;
  bool allGood = true;
  for (const Input& in : inputs) {
    size_t bz = 0;
    std::vector<uint8_t> one, all;
    // Rounds alternate between the contenders, so that a busy moment on
    // the machine does not favour one of them.
    Timing b, o, a;
    for (int r = 0; r < rounds; ++r) {
      Time(&b, [&] { bz = Bzip2Size(in.bytes); });
      Time(&o, [&] { one = Ours(in.bytes, 1); });
      Time(&a, [&] { all = Ours(in.bytes, cores); });
    }
    const bool good = one == all && RoundTrips(one, in.bytes);
    allGood = allGood && good;
    const double mb = in.bytes.size() / 1e6;
    std::printf("%-24s %12zu %12zu %12zu %8.4f %9.2f %9.2f %9.2f%s\n", in.name.c_str(),
                in.bytes.size(), bz, one.size(), static_cast<double>(one.size()) / bz,
                mb / b.cpu, mb / o.cpu, mb / a.wall, good ? "" : "  ROUND TRIP FAILED");
    totalIn += in.bytes.size();
    totalBz += bz;
    totalOurs += one.size();
    tBz += b.cpu;
    tOne += o.cpu;
    tOneWall += o.wall;
    tAll += a.wall;
  }
  const double mb = totalIn / 1e6;
  std::printf("%-24s %12zu %12zu %12zu %8.4f %9.2f %9.2f %9.2f\n", "total", totalIn, totalBz,
              totalOurs, static_cast<double>(totalOurs) / totalBz, mb / tBz, mb / tOne, mb / tAll);
  std::printf("(single-thread columns: CPU time; xN column: wall clock with %d threads)\n", cores);
  std::printf("\nsize vs libbz2 -9: %+.3f%% (target: at most +0.5%%)\n",
              (static_cast<double>(totalOurs) / totalBz - 1) * 100);
  std::printf("speed, one thread: %.2fx libbz2 -9 (target: at least 1.5x)\n", tBz / tOne);
  std::printf("speed, %d threads: %.2f MB/s wall clock, %.2fx our one thread's wall clock "
              "(%.2f MB/s)\n",
              cores, mb / tAll, tOneWall / tAll, mb / tOneWall);
  double load = 0;
  if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &load) != 1) load = 0;
    std::fclose(f);
  }
  if (load > cores * 0.5) {
    std::printf("note: load average %.1f on %d cores; other processes distort the wall-clock "
                "figures\n",
                load, cores);
  }
  std::printf("round trips and thread-count determinism: %s\n", allGood ? "ok" : "FAILED");
  return allGood ? 0 : 1;
}
