// The plain scene the model reader (a child process) sends back to the command over a pipe,
// and the decoding of it. The child parses the user's file with libraries that are not
// robust against malformed input, so everything it sends is checked here before use: counts
// against the bytes that carry them, index ranges, texture sizes.
//
// Wire format (native byte order: both ends are the same program on the same machine):
//   u32 kExchangeMagic, then records, each a u8 tag:
//   'X' texture:  u32 name length, name bytes, u32 width, u32 height, width*height*4 RGBA bytes
//   'M' material: f32 red, green, blue (linear base colour), i32 texture index or -1,
//                 f32 opacity, i32 opacity texture index or -1, f32 alpha cut-off
//   'G' mesh:     u32 material, u32 vertices, u32 triangles, u8 flags (1 normals, 2 UVs,
//                 4 colours), f32 xyz per vertex, [f32 xyz normals], [f32 uv],
//                 [f32 rgb colours, linear], u32 three per triangle
//   'E' error:    u32 ExchangeError code, u32 detail length, detail bytes (then nothing more)
//   'Z' end of the scene
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace carousel::frames {

inline constexpr std::uint32_t kExchangeMagic = 0x32584d43;  // "CMX2"
// Largest texture side the reader sends (it shrinks larger ones), pixels.
inline constexpr std::uint32_t kMaxTextureSidePx = 2048;

// What the reader reports instead of a scene.
enum class ExchangeError : std::uint32_t {
    kUnreadable = 1,          // not a model the reader takes; detail: the reader's reason
    kTextureMissing = 2,      // detail: the texture's name
    kTextureUndecodable = 3,  // detail: the texture's name
};

// A base-colour texture, 8-bit RGBA, rows top to bottom.
struct ImportedTexture {
    std::string name;
    std::uint32_t width_px = 0, height_px = 0;
    std::vector<std::uint8_t> rgba;
};

// A material: its linear base colour and its base-colour texture, if any; and where it is
// cut out: a point whose opacity (opacity times the opacity texture's alpha there) is below
// alpha_cutoff is not there at all. An opaque material has a cut-off of 0.
struct ImportedMaterial {
    float base_colour[3] = {1, 1, 1};
    std::int32_t texture = -1;
    float opacity = 1;
    std::int32_t opacity_texture = -1;
    float alpha_cutoff = 0;
};

// A triangle mesh in the model's own coordinates (node transforms applied).
struct ImportedMesh {
    std::uint32_t material = 0;
    std::vector<float> positions;        // xyz per vertex
    std::vector<float> normals;          // xyz per vertex, or empty
    std::vector<float> uvs;              // uv per vertex (origin bottom-left), or empty
    std::vector<float> colours;          // linear rgb per vertex, or empty
    std::vector<std::uint32_t> indices;  // three per triangle
};

// The scene as the reader sent it, structurally valid: every index in range, every texture
// of its stated size. Numbers themselves (NaN, infinities) are not yet judged.
struct ImportedScene {
    std::vector<ImportedTexture> textures;
    std::vector<ImportedMaterial> materials;
    std::vector<ImportedMesh> meshes;
};

// Appends records to a byte stream (the reader's side).
class ExchangeWriter {
public:
    explicit ExchangeWriter(std::vector<std::uint8_t>& out) : out_(out) { u32(kExchangeMagic); }
    // A texture record; rgba holds width*height*4 bytes.
    void texture(const std::string& name, std::uint32_t width_px, std::uint32_t height_px,
                 const std::uint8_t* rgba);
    // A material record.
    void material(const ImportedMaterial& material);
    // A mesh record; normals, uvs and colours may be null.
    void mesh(std::uint32_t material, std::uint32_t vertices, const float* positions,
              const float* normals, const float* uvs, const float* colours, std::uint32_t triangles,
              const std::uint32_t* indices);
    // An error record: the stream ends with it.
    void error(ExchangeError code, const std::string& detail);
    // The end record.
    void end() { out_.push_back('Z'); }

private:
    void u32(std::uint32_t v) { bytes(&v, 4); }
    void f32(float v) { bytes(&v, 4); }
    void bytes(const void* p, std::size_t n);
    std::vector<std::uint8_t>& out_;
};

// An error the reader reported, as one line for the user.
class ReaderFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Decodes the reader's stream. Throws ReaderFailure for an error record the reader sent (with
// its text for the user) and std::invalid_argument for a malformed stream.
ImportedScene decode_exchange(const std::uint8_t* data, std::size_t size);

// Text from the reader made fit for one line on a terminal: printable ASCII only, at most
// max_chars long.
std::string printable_line(const std::string& text, std::size_t max_chars = 160);

}  // namespace carousel::frames
