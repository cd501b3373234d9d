// Replay driver for the fuzz targets: runs every file of the given corpus folders, then random and
// mutated inputs for the given number of seconds. Deep runs build the same targets with libFuzzer (TD_LIBFUZZER).
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

// Provided by whichever fuzz target is linked with this driver; it is called once for each input.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

// Arguments are read in order: --seconds takes the next argument as the run time, 2 by default; a
// folder contributes each of its entries, another existing path contributes itself, and anything
// else is skipped without a message.
int main(int argc, char** argv) {
  double seconds = 2;
  std::vector<std::vector<std::uint8_t>> corpus;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--seconds" && i + 1 < argc) {
      seconds = std::atof(argv[++i]);
      continue;
    }
    std::error_code ec;
    std::vector<std::filesystem::path> paths;
    if (std::filesystem::is_directory(arg, ec)) {
      for (const auto& e : std::filesystem::directory_iterator(arg, ec)) paths.push_back(e.path());
    } else if (std::filesystem::exists(arg, ec)) {
      paths.push_back(arg);
    }
    for (const auto& p : paths) {
      std::ifstream in(p, std::ios::binary);
      corpus.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  }
  std::size_t runs = 0;
  for (const auto& c : corpus) {
    LLVMFuzzerTestOneInput(c.data(), c.size());
    ++runs;
  }
  // The fixed seed makes the sequence of generated inputs the same on every run; only how many of
  // them run depends on the clock.
  std::mt19937_64 rng(0x7A4D3E);
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < until) {
    std::vector<std::uint8_t> input;
    // With a corpus, three in four inputs are corpus files with 1 to 8 edits; otherwise the input
    // is 0 to 4095 random bytes.
    if (!corpus.empty() && rng() % 4 != 0) {
      input = corpus[rng() % corpus.size()];
      int flips = 1 + static_cast<int>(rng() % 8);
      for (int f = 0; f < flips; ++f) {
        switch (rng() % 4) {
          case 0:
            if (!input.empty()) input[rng() % input.size()] = static_cast<std::uint8_t>(rng());
            break;
          case 1:
            // The new size is below the old one, so truncation can empty the input.
            if (!input.empty()) input.resize(rng() % input.size());
            break;
          case 2:
            input.insert(input.begin() + static_cast<long>(input.empty() ? 0 : rng() % input.size()),
                         static_cast<std::uint8_t>(rng()));
            break;
          default:
            if (input.size() >= 4) {
              // at is at most size - 4, so all four bytes fit; the value goes in low byte first
              // and is either in 0xFFFFFFF0 to 0xFFFFFFFF or below 0x10000.
              std::size_t at = rng() % (input.size() - 3);
              std::uint32_t v = static_cast<std::uint32_t>(rng() % 3 == 0 ? 0xFFFFFFFFu - rng() % 16 : rng() % 0x10000);
              for (int k = 0; k < 4; ++k) input[at + k] = static_cast<std::uint8_t>(v >> (8 * k));
            }
        }
      }
    } else {
      input.resize(rng() % 4096);
      for (auto& b : input) b = static_cast<std::uint8_t>(rng());
    }
    LLVMFuzzerTestOneInput(input.data(), input.size());
    ++runs;
  }
  std::printf("%zu inputs run\n", runs);
  return 0;
}
