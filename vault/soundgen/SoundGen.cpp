// Build-time generator of the pad's two sounds: a short key click and a
// two-tone warning, written as 16-bit mono PCM WAV files into the folder
// given on the command line. Part of the vault's build; calls nothing of
// the engine.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 22050;

void put16(std::vector<char>& out, uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}

void put32(std::vector<char>& out, uint32_t v) {
    put16(out, static_cast<uint16_t>(v & 0xFFFF));
    put16(out, static_cast<uint16_t>(v >> 16));
}

bool writeWav(const std::string& path, const std::vector<int16_t>& samples) {
    std::vector<char> out;
    const uint32_t dataBytes = static_cast<uint32_t>(samples.size() * 2);
    out.insert(out.end(), {'R', 'I', 'F', 'F'});
    put32(out, 36 + dataBytes);
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put32(out, 16);
    put16(out, 1);  // PCM
    put16(out, 1);  // mono
    put32(out, kRate);
    put32(out, kRate * 2);
    put16(out, 2);
    put16(out, 16);
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    put32(out, dataBytes);
    for (int16_t s : samples) put16(out, static_cast<uint16_t>(s));
    std::ofstream file(path, std::ios::binary);
    file.write(out.data(), static_cast<std::streamsize>(out.size()));
    return static_cast<bool>(file);
}

// A sine burst with a quick attack and an exponential decay.
void addTone(std::vector<int16_t>& samples, double hz, double seconds, double volume, double decay) {
    const int count = static_cast<int>(seconds * kRate);
    for (int i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double attack = std::min(1.0, i / (0.002 * kRate));
        const double env = attack * std::exp(-decay * t);
        samples.push_back(
            static_cast<int16_t>(32767.0 * volume * env * std::sin(2.0 * std::numbers::pi * hz * t)));
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    std::vector<int16_t> click;
    addTone(click, 1900.0, 0.035, 0.45, 120.0);
    std::vector<int16_t> warning;
    addTone(warning, 880.0, 0.16, 0.5, 6.0);
    addTone(warning, 440.0, 0.28, 0.5, 5.0);
    if (!writeWav(dir + "/keyclick.wav", click) || !writeWav(dir + "/warning.wav", warning)) {
        std::fprintf(stderr, "cannot write the sounds into %s\n", dir.c_str());
        return 1;
    }
    return 0;
}
