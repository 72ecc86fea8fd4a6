// Runs a fuzz target without libFuzzer: every file of the seed corpus, then a few thousand
// deterministic pseudo-random inputs and mutations of the seeds, so that the ordinary and
// sanitizer builds exercise the target too.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

uint64_t state = 0x9E3779B97F4A7C15ull;
uint64_t next_random()
{
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
}

void run(const std::vector<uint8_t> &input)
{
    // An exact-size heap copy, so that a read past the end is caught by the sanitizers.
    std::vector<uint8_t> exact(input);
    exact.shrink_to_fit();
    LLVMFuzzerTestOneInput(exact.empty() ? nullptr : exact.data(), exact.size());
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<std::vector<uint8_t>> seeds;
    for (int i = 1; i < argc; ++i) {
        for (const auto &e : std::filesystem::directory_iterator(argv[i])) {
            std::ifstream in(e.path(), std::ios::binary);
            seeds.emplace_back(std::istreambuf_iterator<char>(in),
                               std::istreambuf_iterator<char>());
        }
    }
    if (seeds.empty()) {
        std::fprintf(stderr, "no seed inputs found\n");
        return 1;
    }
    for (const auto &s : seeds)
        run(s);
    for (int i = 0; i < 4000; ++i) {
        std::vector<uint8_t> input;
        if (i % 2 == 0) {
            input.resize(next_random() % 600);
            for (auto &b : input)
                b = static_cast<uint8_t>(next_random());
        } else {
            // A seed with a few bytes changed, cut or extended.
            input = seeds[next_random() % seeds.size()];
            int edits = 1 + static_cast<int>(next_random() % 4);
            for (int k = 0; k < edits && !input.empty(); ++k)
                input[next_random() % input.size()] = static_cast<uint8_t>(next_random());
            if (next_random() % 3 == 0)
                input.resize(next_random() % (input.size() + 40),
                             static_cast<uint8_t>(next_random()));
        }
        run(input);
    }
    std::printf("replayed %zu seeds and 4000 generated inputs\n", seeds.size());
    return 0;
}
