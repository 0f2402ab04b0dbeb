// model_bench [THREADS [MODEL]], or model_bench --write-knot PLY_FILE [TRIANGLES]: the time and
// peak memory to make the 24 stereo pictures of a model of about a million triangles, beside
// Debian's f3d
// rendering the same 48 views (24 turns, two eyes) at the same size, one process a view, in the
// same run. Without MODEL it writes a knotted tube of 1,000,000 triangles (binary PLY with normals)
// to a temporary folder. f3d needs an X display: run it under Xvfb (model_bench.sh does).
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "model_frames.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// A (3, 5) torus knot swept by a bumpy tube: rings x sides x 2 triangles.
void write_knot_ply(const fs::path& path, int rings, int sides) {
    const double pi = std::numbers::pi;
    std::vector<float> vertices;  // xyz nxnynz
    const auto centre = [&](double t) {
        const double r = 2 + std::cos(5 * t);
        return std::array<double, 3>{r * std::cos(3 * t), r * std::sin(3 * t), std::sin(5 * t)};
    };
    for (int i = 0; i < rings; ++i) {
        const double t = 2 * pi * i / rings;
        const auto c = centre(t), c2 = centre(t + 1e-4);
        double tx = c2[0] - c[0], ty = c2[1] - c[1], tz = c2[2] - c[2];
        const double tl = std::sqrt(tx * tx + ty * ty + tz * tz);
        tx /= tl, ty /= tl, tz /= tl;
        // A frame across the tube: n = t x z-ish, b = t x n.
        double nx = ty * 1 - tz * 0, ny = tz * 0 - tx * 1, nz = 0;
        const double nl = std::sqrt(nx * nx + ny * ny + nz * nz);
        nx /= nl, ny /= nl, nz /= nl;
        const double bx = ty * nz - tz * ny, by = tz * nx - tx * nz, bz = tx * ny - ty * nx;
        for (int j = 0; j < sides; ++j) {
            const double a = 2 * pi * j / sides;
            const double bump = 0.45 + 0.04 * std::sin(40 * t) * std::cos(6 * a);
            const double dx = std::cos(a) * nx + std::sin(a) * bx,
                         dy = std::cos(a) * ny + std::sin(a) * by,
                         dz = std::cos(a) * nz + std::sin(a) * bz;
            for (const double v :
                 {c[0] + bump * dx, c[1] + bump * dy, c[2] + bump * dz, dx, dy, dz}) {
                vertices.push_back(static_cast<float>(v));
            }
        }
    }
    std::ofstream out(path, std::ios::binary);
    const long faces = 2L * rings * sides;
    out << "ply\nformat binary_little_endian 1.0\nelement vertex " << rings * sides
        << "\nproperty float x\nproperty float y\nproperty float z\nproperty float nx\nproperty "
           "float ny\nproperty float nz\nelement face "
        << faces << "\nproperty list uchar int vertex_indices\nend_header\n";
    out.write(reinterpret_cast<const char*>(vertices.data()),
              static_cast<std::streamsize>(vertices.size() * sizeof(float)));
    for (int i = 0; i < rings; ++i) {
        for (int j = 0; j < sides; ++j) {
            const int a = i * sides + j, b = i * sides + (j + 1) % sides;
            const int c = ((i + 1) % rings) * sides + j,
                      d = ((i + 1) % rings) * sides + (j + 1) % sides;
            for (const auto& tri : {std::array<int, 3>{a, c, b}, std::array<int, 3>{b, c, d}}) {
                const unsigned char three = 3;
                out.write(reinterpret_cast<const char*>(&three), 1);
                out.write(reinterpret_cast<const char*>(tri.data()), 12);
            }
        }
    }
}

class Quiet : public carousel::frames::Progress {
public:
    void picture_done(int, int) override {}
    void note(const std::string&) override {}
};

double cpu_seconds(const rusage& u) {
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    // The model alone, for a look or for another benchmark: 1,000,000 triangles, or as many as
    // given (a multiple of 250: rings of 125 sides).
    if ((argc == 3 || argc == 4) && std::string(argv[1]) == "--write-knot") {
        if (argc == 3) {
            write_knot_ply(argv[2], 2000, 250);
        } else {
            write_knot_ply(argv[2], std::max(1, std::atoi(argv[3]) / 250), 125);
        }
        return 0;
    }
    const int threads = argc > 1 ? std::atoi(argv[1]) : 2;
    const fs::path work =
        fs::temp_directory_path() / ("carousel-model-bench-" + std::to_string(getpid()));
    fs::create_directories(work);
    fs::path model = argc > 2 ? fs::path(argv[2]) : work / "knot.ply";
    if (argc <= 2) write_knot_ply(model, 2000, 250);

    std::string load_average_before;
    if (std::ifstream f{"/proc/loadavg"}) std::getline(f, load_average_before);
    load_average_before += "  (other work on the machine slows both alike)\n";
    // Ours, in this process (and its reader child).
    carousel::frames::ModelOptions options;
    options.threads = threads;
    Quiet quiet;
    auto start = Clock::now();
    try {
        carousel::frames::pictures_from_model(model, options, quiet);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "model_bench: %s: %s\n", model.c_str(), e.what());
        return 1;
    }
    const double ours_s = seconds_since(start);
    rusage self{}, children{};
    getrusage(RUSAGE_SELF, &self);
    getrusage(RUSAGE_CHILDREN, &children);

    // f3d: one process a view, 48 views at 512 x 768, its peak memory from wait4.
    double f3d_s = 0, f3d_cpu_s = 0;
    long f3d_peak_kib = 0;
    bool f3d_ok = true;
    start = Clock::now();
    for (int view = 0; view < 48 && f3d_ok; ++view) {
        const double azimuth = (view / 2) * 15.0 + (view % 2 ? 1.9 : 0.0);
        const std::string output =
            "--output=" + (work / ("f3d" + std::to_string(view) + ".png")).string();
        const std::string az = "--camera-azimuth-angle=" + std::to_string(azimuth);
        std::vector<std::string> args{"f3d",
                                      "--quiet",
                                      "--resolution=512,768",
                                      "--camera-elevation-angle=28",
                                      "--bg-color=0,0,0",
                                      "--fxaa",
                                      az,
                                      output,
                                      model.string()};
        std::vector<char*> argp;
        for (std::string& a : args) argp.push_back(a.data());
        argp.push_back(nullptr);
        pid_t pid;
        if (posix_spawnp(&pid, "f3d", nullptr, nullptr, argp.data(), environ) != 0) {
            f3d_ok = false;
            break;
        }
        int status = 0;
        rusage usage{};
        wait4(pid, &status, 0, &usage);
        f3d_ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
                 fs::exists(work / ("f3d" + std::to_string(view) + ".png"));
        f3d_peak_kib = std::max(f3d_peak_kib, usage.ru_maxrss);
        f3d_cpu_s += cpu_seconds(usage);
    }
    f3d_s = seconds_since(start);

    std::printf("load average before: %s", load_average_before.c_str());
    std::printf("model: %s (%s)\n", model.c_str(),
                argc > 2 ? "given" : "knotted tube, 1,000,000 triangles");
    std::printf("%-46s %9s %10s %16s\n", "", "time", "CPU time", "peak memory");
    std::printf(
        "%-46s %8.1f s %8.1f s %8ld MiB (reader child %ld MiB)\n",
        ("carousel-frames, 24 stereo pictures, " + std::to_string(threads) + " threads").c_str(),
        ours_s, cpu_seconds(self) + cpu_seconds(children), self.ru_maxrss / 1024,
        children.ru_maxrss / 1024);
    if (f3d_ok) {
        std::printf("%-46s %8.1f s %8.1f s %8ld MiB (one process at a time)\n",
                    "f3d 1.3, the same 48 views, 512 x 768", f3d_s, f3d_cpu_s, f3d_peak_kib / 1024);
        std::printf("ratio of times, ours / f3d: %.2f\n", ours_s / f3d_s);
    } else {
        std::printf("f3d did not render (is there an X display?)\n");
    }
    fs::remove_all(work);
    return 0;
}
