// Helpers shared by the media tests: temporary files, running the reference
// tools (ffmpeg, ffprobe, python), image comparison and the CPU time a call cost.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

namespace media_test {

// Bytes that end right before an inaccessible page: reading past them stops
// the test with a fault in any build, not only under AddressSanitizer.
class GuardedBytes {
public:
    explicit GuardedBytes(const std::vector<uint8_t>& bytes) {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        mapped = (bytes.size() + page - 1) / page * page + page;
        void* area = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (area == MAP_FAILED) {
            mapped = 0;
            return;
        }
        base = static_cast<uint8_t*>(area);
        mprotect(base + mapped - page, page, PROT_NONE);
        start = base + mapped - page - bytes.size();
        std::copy(bytes.begin(), bytes.end(), start);
    }
    ~GuardedBytes() {
        if (base)
            munmap(base, mapped);
    }
    GuardedBytes(const GuardedBytes&) = delete;
    GuardedBytes& operator=(const GuardedBytes&) = delete;
    const uint8_t* data() const { return start; }

private:
    uint8_t* base = nullptr;
    uint8_t* start = nullptr;
    size_t mapped = 0;
};

// CPU time the calling thread has used, in seconds: what the product's own
// work on this thread cost, whatever else the machine runs.
inline double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

inline std::filesystem::path TempDir() {
    static const std::filesystem::path dir = [] {
        std::string tmpl = (std::filesystem::temp_directory_path() / "orv_media_XXXXXX").string();
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        const char* made = mkdtemp(buf.data());
        return std::filesystem::path(made ? made : "/tmp");
    }();
    return dir;
}

inline std::filesystem::path TempFile(const std::string& name) { return TempDir() / name; }

inline void WriteFile(const std::filesystem::path& path, const void* data, size_t size) {
    std::ofstream out(path, std::ios::binary);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

inline void WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& data) {
    WriteFile(path, data.data(), data.size());
}

inline std::vector<uint8_t> ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs a shell command; its exit status.
inline int Run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// Runs a shell command and returns its standard output.
inline std::string Capture(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        pclose(p);
    }
    return out;
}

inline std::string Python() {
    const char* p = std::getenv("ORV_PYTHON");
    return p ? p : "/usr/bin/python3";
}

inline std::string SourceDir() {
    const char* p = std::getenv("ORV_SOURCE_DIR");
    return p ? p : ".";
}

inline double Psnr(const uint8_t* a, const uint8_t* b, size_t n) {
    double se = 0;
    for (size_t i = 0; i < n; ++i) {
        const double d = static_cast<double>(a[i]) - b[i];
        se += d * d;
    }
    if (se == 0)
        return 99.0;
    return 10.0 * std::log10(255.0 * 255.0 * static_cast<double>(n) / se);
}

// A moving test picture in I420: gradients, a bright square that moves by
// `frame` pixels and a dark bar, enough detail for every codec.
inline std::vector<uint8_t> TestI420(int w, int h, int frame) {
    std::vector<uint8_t> img(static_cast<size_t>(w) * h * 3 / 2);
    uint8_t* y = img.data();
    uint8_t* u = y + w * h;
    uint8_t* v = u + (w / 2) * (h / 2);
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            int val = 40 + (c * 160) / w + (r * 40) / h;
            const int sx = (frame * 3) % (w / 2), sy = h / 4;
            if (c >= sx && c < sx + w / 4 && r >= sy && r < sy + h / 4)
                val = 220;
            if (r > 3 * h / 4 && c > w / 3 && c < w / 2)
                val = 30;
            y[r * w + c] = static_cast<uint8_t>(val);
        }
    for (int r = 0; r < h / 2; ++r)
        for (int c = 0; c < w / 2; ++c) {
            u[r * (w / 2) + c] = static_cast<uint8_t>(90 + (c * 80) / (w / 2));
            v[r * (w / 2) + c] = static_cast<uint8_t>(170 - (r * 80) / (h / 2));
        }
    return img;
}

}  // namespace media_test
