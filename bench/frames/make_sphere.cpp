// make_sphere FILE TRIANGLES SEED: writes a binary PLY of a bumpy sphere of about TRIANGLES
// triangles (a latitude-longitude grid), its bumps from SEED, for the catalogue benchmark.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <vector>

// Builds the whole mesh in memory, vertices ring by ring from pole to pole and then index triples
// into them, and writes it out in that order. The file is opened only once both lists are
// complete, since the header states their counts before the data.
int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: make_sphere FILE TRIANGLES SEED\n");
        return 2;
    }
    const long triangles = std::atol(argv[2]);
    const int seed = std::atoi(argv[3]);
    // Twice as many sectors as rings gives 4 x rings² triangles: 1,000,000 asks for 500 rings and
    // meets it exactly, while 10 is raised to 4 rings, 64 triangles.
    const int rings = std::max(4, static_cast<int>(std::sqrt(triangles / 4.0)));
    const int sectors = 2 * rings;
    std::vector<float> vertices;
    for (int r = 0; r <= rings; ++r) {
        const double theta = std::numbers::pi * r / rings;
        for (int s = 0; s < sectors; ++s) {
            const double phi = 2 * std::numbers::pi * s / sectors;
            // The factor on phi is a whole number, so the bumps meet where the circle closes.
            const double radius =
                1 + 0.08 * std::sin(5 * theta + seed) * std::cos((3 + seed % 4) * phi);
            vertices.push_back(static_cast<float>(radius * std::sin(theta) * std::cos(phi)));
            vertices.push_back(static_cast<float>(radius * std::cos(theta)));
            vertices.push_back(static_cast<float>(radius * std::sin(theta) * std::sin(phi)));
        }
    }
    std::vector<std::int32_t> faces;
    for (int r = 0; r < rings; ++r) {
        for (int s = 0; s < sectors; ++s) {
            // The modulo joins the last sector to the first: with 8 sectors, s = 7 in ring 0 gives
            // a = 7, b = 0, c = 15, d = 8.
            const int a = r * sectors + s, b = r * sectors + (s + 1) % sectors;
            const int c = a + sectors, d = b + sectors;
            faces.insert(faces.end(), {a, c, b, b, c, d});
        }
    }
    std::FILE* out = std::fopen(argv[1], "wb");
    if (out == nullptr) return 1;
    std::fprintf(out,
                 "ply\nformat binary_little_endian 1.0\nelement vertex %zu\nproperty float x\n"
                 "property float y\nproperty float z\nelement face %zu\n"
                 "property list uchar int vertex_indices\nend_header\n",
                 vertices.size() / 3, faces.size() / 3);
    std::fwrite(vertices.data(), sizeof(float), vertices.size(), out);
    for (std::size_t f = 0; f < faces.size(); f += 3) {
        const unsigned char three = 3;
        std::fwrite(&three, 1, 1, out);
        std::fwrite(&faces[f], sizeof(std::int32_t), 3, out);
    }
    // Closing flushes what is still buffered, so a late write error can surface here.
    return std::fclose(out) == 0 ? 0 : 1;
}
