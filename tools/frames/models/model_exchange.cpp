/*
 * Carries a model's textures, materials and meshes as one run of bytes, and reports a failed read
 * in the same stream. ExchangeWriter appends tagged records to out_; decode_exchange takes them
 * back field by field through Reader, so both sides must keep the same field order and sizes. A
 * material names textures, and a mesh its material, by position among the records already sent, so
 * whatever is named has to go first. The decoder relies on nothing it reads: lengths, indices and
 * tags are checked, and a scene is returned only on a closing 'Z' record.
 */
#include "model_exchange.h"

#include <cstring>
#include <stdexcept>

namespace carousel::frames {

// Values go out as they lie in memory, so the decoding side must share this byte order and float
// format.
void ExchangeWriter::bytes(const void* p, std::size_t n) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    out_.insert(out_.end(), b, b + n);
}

// rgba must hold width_px * height_px * 4 bytes, rows unpadded: a 2 x 3 texture sends 24.
void ExchangeWriter::texture(const std::string& name, std::uint32_t width_px,
                             std::uint32_t height_px, const std::uint8_t* rgba) {
    out_.push_back('X');
    u32(static_cast<std::uint32_t>(name.size()));
    bytes(name.data(), name.size());
    u32(width_px);
    u32(height_px);
    bytes(rgba, std::size_t{width_px} * height_px * 4);
}

void ExchangeWriter::material(const ImportedMaterial& material) {
    out_.push_back('M');
    bytes(material.base_colour, 3 * sizeof(float));
    // Copied as raw bytes so that the index -1, which the decoder accepts as naming no texture,
    // keeps its sign.
    bytes(&material.texture, 4);
    f32(material.opacity);
    bytes(&material.opacity_texture, 4);
    f32(material.alpha_cutoff);
}

// normals, uvs and colours may be null; positions and indices are read whenever their counts are
// not zero. Three vertices and one triangle with normals alone send 36 + 36 + 12 bytes of arrays.
void ExchangeWriter::mesh(std::uint32_t material, std::uint32_t vertices, const float* positions,
                          const float* normals, const float* uvs, const float* colours,
                          std::uint32_t triangles, const std::uint32_t* indices) {
    out_.push_back('G');
    u32(material);
    u32(vertices);
    u32(triangles);
    // Tells the decoder which optional arrays follow, since nothing else in the record does:
    // normals and colours without uvs give 1 | 4 = 5.
    out_.push_back(
        static_cast<std::uint8_t>((normals ? 1 : 0) | (uvs ? 2 : 0) | (colours ? 4 : 0)));
    bytes(positions, std::size_t{vertices} * 3 * sizeof(float));
    if (normals) bytes(normals, std::size_t{vertices} * 3 * sizeof(float));
    if (uvs) bytes(uvs, std::size_t{vertices} * 2 * sizeof(float));
    if (colours) bytes(colours, std::size_t{vertices} * 3 * sizeof(float));
    bytes(indices, std::size_t{triangles} * 3 * sizeof(std::uint32_t));
}

void ExchangeWriter::error(ExchangeError code, const std::string& detail) {
    out_.push_back('E');
    u32(static_cast<std::uint32_t>(code));
    u32(static_cast<std::uint32_t>(detail.size()));
    bytes(detail.data(), detail.size());
}

std::string printable_line(const std::string& text, std::size_t max_chars) {
    std::string line;
    for (const char c : text) {
        // Tested before each character is added, so a text of exactly max_chars gets no dots,
        // while a cut one ends up three longer: with a limit of 4, "abcdef" gives "abcd...".
        if (line.size() >= max_chars) {
            line += "...";
            break;
        }
        if (c == '\n' || c == '\r' || c == '\t') {
            if (!line.empty() && line.back() != ' ') line += ' ';
        } else if (c >= 0x20 && c < 0x7f) {
            line += c;
        } else {
            line += '?';
        }
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}

namespace {

// Reads the stream front to back; every read is checked against what is left.
class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : p_(data), left_(size) {}
    std::size_t left() const { return left_; }
    void take(void* to, std::size_t n) {
        need(n);
        // An empty vector's data() may be null, which memcpy does not allow even for zero bytes.
        if (n) std::memcpy(to, p_, n);
        p_ += n;
        left_ -= n;
    }
    std::uint8_t u8() {
        std::uint8_t v;
        take(&v, 1);
        return v;
    }
    std::uint32_t u32() {
        std::uint32_t v;
        take(&v, 4);
        return v;
    }
    std::string text(std::size_t max_len) {
        const std::uint32_t n = u32();
        // Checked before the string is allocated, so a false length can claim no more than max_len
        // bytes.
        if (n > max_len) throw std::invalid_argument("a text longer than allowed");
        std::string s(n, '\0');
        take(s.data(), n);
        return s;
    }
    // Counts are checked against the bytes left before anything is allocated for them.
    template <typename T>
    std::vector<T> array(std::uint64_t count) {
        // The product cannot wrap: the largest mesh count, 3 * (2^32 - 1), times 4 bytes stays
        // below 2^36. Once it passes, the count also fits std::size_t.
        need(count * sizeof(T));
        std::vector<T> v(static_cast<std::size_t>(count));
        take(v.data(), v.size() * sizeof(T));
        return v;
    }
    void need(std::uint64_t n) const {
        if (n > left_) throw std::invalid_argument("the stream ends early");
    }

private:
    // Points into the caller's buffer, which must outlive the Reader.
    const std::uint8_t* p_;
    std::size_t left_;
};

// Limits texture names and error details alike; a longer one makes the decoder reject the whole
// stream.
constexpr std::size_t kMaxNameBytes = 4096;

}  // namespace

// Throws ReaderFailure when the stream carries an error record, and std::invalid_argument when the
// stream itself is malformed. One that stops without 'Z' fails at the next tag read.
ImportedScene decode_exchange(const std::uint8_t* data, std::size_t size) {
    Reader in(data, size);
    if (in.u32() != kExchangeMagic) throw std::invalid_argument("not a scene stream");
    ImportedScene scene;
    for (;;) {
        const std::uint8_t tag = in.u8();
        switch (tag) {
            case 'X': {
                ImportedTexture t;
                t.name = in.text(kMaxNameBytes);
                t.width_px = in.u32();
                t.height_px = in.u32();
                if (t.width_px == 0 || t.height_px == 0 || t.width_px > kMaxTextureSidePx ||
                    t.height_px > kMaxTextureSidePx) {
                    throw std::invalid_argument("a texture of a size out of range");
                }
                t.rgba = in.array<std::uint8_t>(std::uint64_t{t.width_px} * t.height_px * 4);
                scene.textures.push_back(std::move(t));
                break;
            }
            case 'M': {
                ImportedMaterial m;
                in.take(m.base_colour, sizeof m.base_colour);
                in.take(&m.texture, 4);
                in.take(&m.opacity, 4);
                in.take(&m.opacity_texture, 4);
                in.take(&m.alpha_cutoff, 4);
                for (const std::int32_t t : {m.texture, m.opacity_texture}) {
                    // The cast keeps the comparison signed; against an unsigned size, -1 would
                    // turn into a huge number and be refused. With two textures sent, -1, 0 and 1
                    // pass.
                    if (t < -1 || t >= static_cast<std::int64_t>(scene.textures.size())) {
                        throw std::invalid_argument("a material names a texture that was not sent");
                    }
                }
                scene.materials.push_back(m);
                break;
            }
            case 'G': {
                ImportedMesh m;
                m.material = in.u32();
                const std::uint32_t vertices = in.u32();
                const std::uint32_t triangles = in.u32();
                const std::uint8_t flags = in.u8();
                if (m.material >= scene.materials.size()) {
                    throw std::invalid_argument("a mesh names a material that was not sent");
                }
                // An unknown bit could stand for an array of unknown length, after which the next
                // record could not be found.
                if (flags > 7) throw std::invalid_argument("a mesh with unknown flags");
                m.positions = in.array<float>(std::uint64_t{vertices} * 3);
                if (flags & 1) m.normals = in.array<float>(std::uint64_t{vertices} * 3);
                if (flags & 2) m.uvs = in.array<float>(std::uint64_t{vertices} * 2);
                if (flags & 4) m.colours = in.array<float>(std::uint64_t{vertices} * 3);
                m.indices = in.array<std::uint32_t>(std::uint64_t{triangles} * 3);
                for (const std::uint32_t i : m.indices) {
                    // The optional arrays also hold one entry per vertex, so this one check makes
                    // each index valid for them too. A mesh without vertices passes only if it has
                    // no triangles.
                    if (i >= vertices) throw std::invalid_argument("a vertex index out of range");
                }
                scene.meshes.push_back(std::move(m));
                break;
            }
            case 'E': {
                const std::uint32_t code = in.u32();
                // The detail ends up in a message to the user, so it is first made a single
                // printable line.
                const std::string detail = printable_line(in.text(kMaxNameBytes));
                switch (static_cast<ExchangeError>(code)) {
                    case ExchangeError::kUnreadable:
                        throw ReaderFailure("cannot be read as a model: " + detail);
                    case ExchangeError::kTextureMissing:
                        throw ReaderFailure("its texture " + detail + " is missing");
                    case ExchangeError::kTextureUndecodable:
                        throw ReaderFailure("its texture " + detail + " does not decode");
                }
                // Reached by a code that matches no case above, as each case throws.
                throw std::invalid_argument("an unknown error code");
            }
            case 'Z':
                if (in.left() != 0) throw std::invalid_argument("bytes after the end");
                return scene;
            default:
                throw std::invalid_argument("an unknown record");
        }
    }
}

}  // namespace carousel::frames
