#include "model_reader.h"

#include <assimp/GltfMaterial.h>
#include <assimp/importerdesc.h>
#include <assimp/material.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <signal.h>
#include <vips/vips.h>

#include <algorithm>
#include <assimp/Importer.hpp>
#include <cstring>
#include <fstream>
#include <map>
#include <new>
#include <sstream>
#include <string>

#include "../frames.h"
#include "../sandbox.h"
#include "srgb.h"

namespace carousel::frames {

namespace {

// Largest texture file read, bytes.
constexpr std::uintmax_t kMaxTextureFileBytes = std::uintmax_t{256} << 20;
// Largest scene the child may send, bytes.
constexpr std::size_t kMaxStreamBytes = std::size_t{1} << 30;

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Only the importers for our formats stay registered: the others never see the file.
void keep_only_our_importers(Assimp::Importer& importer) {
    for (std::size_t i = importer.GetImporterCount(); i-- > 0;) {
        const aiImporterDesc* desc = importer.GetImporterInfo(i);
        bool ours = false;
        std::istringstream extensions(desc && desc->mFileExtensions ? desc->mFileExtensions : "");
        for (std::string ext; extensions >> ext;) {
            const std::string lowered = lower(ext);
            for (const char* e : model_extensions())
                ours = ours || lowered == e + 1;  // e without its dot
        }
        if (!ours) importer.UnregisterLoader(importer.GetImporter(i));
    }
}

std::vector<std::uint8_t> read_file(const std::filesystem::path& path, std::uintmax_t max_bytes) {
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec || size > max_bytes) return {};
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size))) {
        return {};
    }
    return bytes;
}

// Decodes an encoded picture (PNG, JPEG, ...) with libvips into RGBA of at most
// kMaxTextureSidePx a side, and says whether it has an alpha channel of its own (one without
// is given an opaque one); false if it does not decode.
bool decode_texture(const std::vector<std::uint8_t>& encoded, std::uint32_t* width,
                    std::uint32_t* height, std::vector<std::uint8_t>* rgba, bool* has_alpha) {
    static const bool started = [] {
        if (VIPS_INIT("carousel-frames") != 0) return false;
        vips_concurrency_set(1);
        return true;
    }();
    if (!started || encoded.empty()) return false;
    VipsImage* image = vips_image_new_from_buffer(encoded.data(), encoded.size(), "", "fail_on",
                                                  VIPS_FAIL_ON_ERROR, nullptr);
    if (!image) return false;
    // Each step replaces image with its result, dropping the earlier one.
    VipsImage* next = nullptr;
    const auto step = [&image, &next](int status) {
        g_object_unref(image);
        image = status == 0 ? next : nullptr;
        next = nullptr;
        return image != nullptr;
    };
    bool ok = true;
    if (vips_image_get_width(image) > static_cast<int>(kMaxTextureSidePx) ||
        vips_image_get_height(image) > static_cast<int>(kMaxTextureSidePx)) {
        ok = step(vips_thumbnail_image(image, &next, kMaxTextureSidePx, "height", kMaxTextureSidePx,
                                       "size", VIPS_SIZE_DOWN, "no_rotate", TRUE, nullptr));
    }
    ok = ok && step(vips_colourspace(image, &next, VIPS_INTERPRETATION_sRGB, nullptr));
    *has_alpha = ok && vips_image_get_bands(image) >= 4;
    if (ok && vips_image_get_bands(image) == 3) {
        ok = step(vips_bandjoin_const1(image, &next, 255, nullptr));
    } else if (ok && vips_image_get_bands(image) > 4) {
        ok = step(vips_extract_band(image, &next, 0, "n", 4, nullptr));
    }
    ok = ok && vips_image_get_bands(image) == 4;
    ok = ok && step(vips_cast_uchar(image, &next, nullptr));
    if (!ok) {
        if (image) g_object_unref(image);
        return false;
    }
    std::size_t size = 0;
    void* pixels = vips_image_write_to_memory(image, &size);
    *width = static_cast<std::uint32_t>(vips_image_get_width(image));
    *height = static_cast<std::uint32_t>(vips_image_get_height(image));
    g_object_unref(image);
    if (!pixels) return false;
    const bool sized = size == std::size_t{*width} * *height * 4;
    if (sized)
        rgba->assign(static_cast<std::uint8_t*>(pixels), static_cast<std::uint8_t*>(pixels) + size);
    g_free(pixels);
    return sized;
}

// Whether every `v` line of an OBJ file carries a colour (x y z r g b).
bool every_obj_vertex_has_a_colour(const std::filesystem::path& obj) {
    std::ifstream in(obj, std::ios::binary);
    for (std::string line; std::getline(in, line);) {
        if (line.size() < 2 || line[0] != 'v' || (line[1] != ' ' && line[1] != '\t')) continue;
        std::istringstream numbers(line.substr(2));
        int count = 0;
        for (std::string number; numbers >> number;) ++count;
        if (count < 6) return false;
    }
    return true;
}

// An embedded texture stored as raw texels (BGRA), shrunk by sampling if too large.
void raw_texture(const aiTexture& t, std::uint32_t* width, std::uint32_t* height,
                 std::vector<std::uint8_t>* rgba) {
    const std::uint32_t step = std::max<std::uint32_t>(
        1, (std::max(t.mWidth, t.mHeight) + kMaxTextureSidePx - 1) / kMaxTextureSidePx);
    *width = std::max<std::uint32_t>(1, t.mWidth / step);
    *height = std::max<std::uint32_t>(1, t.mHeight / step);
    rgba->resize(std::size_t{*width} * *height * 4);
    for (std::uint32_t y = 0; y < *height; ++y) {
        for (std::uint32_t x = 0; x < *width; ++x) {
            const aiTexel& texel = t.pcData[std::size_t{y * step} * t.mWidth + x * step];
            std::uint8_t* out = &(*rgba)[(std::size_t{y} * *width + x) * 4];
            out[0] = texel.r, out[1] = texel.g, out[2] = texel.b, out[3] = texel.a;
        }
    }
}

}  // namespace

const std::vector<const char*>& model_extensions() {
    static const std::vector<const char*> extensions{".gltf", ".glb", ".obj", ".stl", ".ply"};
    return extensions;
}

namespace {

using Flush = std::function<void(std::vector<std::uint8_t>&)>;

// Which vertex colours are sent, and how. glTF's are linear; PLY's and OBJ's are sRGB, which
// the reader passes on as they are (bytes scaled to 0..1). STL has none of its own that are
// kept. The OBJ reader lines its colours up with the `v` lines by index: a file where only
// some `v` lines carry a colour would get them shifted, so such a file's colours are not used.
struct VertexColours {
    bool trusted = false;
    bool srgb = false;
    bool of(const aiMesh* mesh) const { return trusted && mesh->mColors[0] != nullptr; }
};

VertexColours vertex_colours(const aiScene* scene, const std::filesystem::path& file) {
    const std::string extension = lower(file.extension().string());
    const bool obj = extension == ".obj";
    const bool wanted = obj || extension == ".ply" || extension == ".gltf" || extension == ".glb";
    bool any = false;
    for (unsigned i = 0; i < scene->mNumMeshes; ++i)
        any = any || scene->mMeshes[i]->mColors[0] != nullptr;
    return {wanted && any && (!obj || every_obj_vertex_has_a_colour(file)),
            obj || extension == ".ply"};
}

// The textures a model's materials name, each sent once. An opacity map without an alpha
// channel is sent with its grey as its alpha, under a name of its own.
class TextureSender {
public:
    TextureSender(const aiScene* scene, const std::filesystem::path& file, ExchangeWriter& writer,
                  std::vector<std::uint8_t>& out, const Flush& flush)
        : scene_(scene), file_(file), writer_(writer), out_(out), flush_(flush) {}

    // The index of the texture sent for name, sending it first if it is new; -1 when an error
    // record was sent instead.
    std::int32_t index_for(const std::string& name, bool as_opacity) {
        const std::string opacity_key = name + "\n(opacity)";
        if (const auto known = sent_.find(name);
            known != sent_.end() && (!as_opacity || known->second.has_alpha)) {
            return known->second.index;
        }
        if (const auto known = sent_.find(opacity_key); as_opacity && known != sent_.end()) {
            return known->second.index;
        }
        std::uint32_t width = 0, height = 0;
        std::vector<std::uint8_t> rgba;
        bool has_alpha = true;
        if (!decode(name, &width, &height, &rgba, &has_alpha)) return -1;
        std::string key = name;
        if (as_opacity && !has_alpha) {
            for (std::size_t p = 0; p < rgba.size(); p += 4) rgba[p + 3] = rgba[p];
            key = opacity_key;
        }
        const auto index = static_cast<std::int32_t>(sent_.size());
        sent_[key] = {index, has_alpha};
        writer_.texture(name, width, height, rgba.data());
        flush_(out_);
        return index;
    }

private:
    struct Sent {
        std::int32_t index;
        bool has_alpha;
    };

    // The texture `name` decoded, embedded in the model or a file beside it; false when an
    // error record was sent instead.
    bool decode(const std::string& name, std::uint32_t* width, std::uint32_t* height,
                std::vector<std::uint8_t>* rgba, bool* has_alpha) {
        bool decoded = false;
        if (const aiTexture* embedded = scene_->GetEmbeddedTexture(name.c_str())) {
            if (embedded->mHeight == 0) {
                const auto* p = reinterpret_cast<const std::uint8_t*>(embedded->pcData);
                decoded = decode_texture({p, p + embedded->mWidth}, width, height, rgba, has_alpha);
            } else if (embedded->mWidth > 0) {
                raw_texture(*embedded, width, height, rgba);
                decoded = true;
            }
        } else {
            std::string relative = name;
            std::replace(relative.begin(), relative.end(), '\\', '/');
            const std::filesystem::path texture_file = file_.parent_path() / relative;
            std::error_code ec;
            if (!std::filesystem::is_regular_file(texture_file, ec)) {
                send_error(ExchangeError::kTextureMissing, name);
                return false;
            }
            decoded = decode_texture(read_file(texture_file, kMaxTextureFileBytes), width, height,
                                     rgba, has_alpha);
        }
        if (!decoded) send_error(ExchangeError::kTextureUndecodable, name);
        return decoded;
    }

    void send_error(ExchangeError code, const std::string& name) {
        writer_.error(code, name);
        flush_(out_);
    }

    const aiScene* scene_;
    const std::filesystem::path& file_;
    ExchangeWriter& writer_;
    std::vector<std::uint8_t>& out_;
    const Flush& flush_;
    std::map<std::string, Sent> sent_;
};

// The material as the exchange has it, its textures sent; false when an error record was sent
// instead. white: a material that shows vertex colours on white (the OBJ reader's grey stand-in
// for a file without materials of its own).
bool exchange_material(const aiMaterial* material, bool white, TextureSender& textures,
                       ImportedMaterial* sent) {
    // glTF's base colour, or the diffuse colour (OBJ's Kd); a texture is multiplied by it.
    aiColor4D colour(1, 1, 1, 1);
    if (material->Get(AI_MATKEY_BASE_COLOR, colour) != AI_SUCCESS &&
        material->Get(AI_MATKEY_COLOR_DIFFUSE, colour) != AI_SUCCESS) {
        colour = aiColor4D(1, 1, 1, 1);
    }
    aiString name;
    if (white && material->Get(AI_MATKEY_NAME, name) == AI_SUCCESS &&
        std::strcmp(name.C_Str(), AI_DEFAULT_MATERIAL_NAME) == 0) {
        colour = aiColor4D(1, 1, 1, 1);
    }
    sent->base_colour[0] = colour.r, sent->base_colour[1] = colour.g;
    sent->base_colour[2] = colour.b;
    aiString path;
    if (material->GetTexture(aiTextureType_BASE_COLOR, 0, &path) == AI_SUCCESS ||
        material->GetTexture(aiTextureType_DIFFUSE, 0, &path) == AI_SUCCESS) {
        sent->texture = textures.index_for(path.C_Str(), false);
        if (sent->texture < 0) return false;
    }
    // Cut-outs: glTF's MASK at its cut-off (BLEND taken as MASK at one half), from the base
    // colour's alpha; an opacity map (OBJ's map_d) at one half.
    aiString alpha_mode;
    if (material->Get(AI_MATKEY_GLTF_ALPHAMODE, alpha_mode) == AI_SUCCESS) {
        const std::string mode = alpha_mode.C_Str();
        if (mode == "MASK" || mode == "BLEND") {
            float cutoff = 0.5f;
            if (mode == "MASK") material->Get(AI_MATKEY_GLTF_ALPHACUTOFF, cutoff);
            sent->alpha_cutoff = cutoff;
            sent->opacity = colour.a;
            sent->opacity_texture = sent->texture;
        }
    }
    if (material->GetTexture(aiTextureType_OPACITY, 0, &path) == AI_SUCCESS) {
        sent->opacity_texture = textures.index_for(path.C_Str(), true);
        if (sent->opacity_texture < 0) return false;
        sent->alpha_cutoff = 0.5f;
    }
    return true;
}

// Sends the scene's materials and their textures; false when an error record was sent instead.
// A scene without materials gets one of grey.
bool send_materials(const aiScene* scene, const std::filesystem::path& file,
                    const VertexColours& colours, ExchangeWriter& writer,
                    std::vector<std::uint8_t>& out, const Flush& flush) {
    // A mesh of vertex colours shows them on white where the file has no material of its own
    // (the OBJ reader's stand-in is grey).
    std::vector<bool> shows_vertex_colours(scene->mNumMaterials, false);
    for (unsigned i = 0; i < scene->mNumMeshes; ++i) {
        const aiMesh* mesh = scene->mMeshes[i];
        if (colours.of(mesh) && mesh->mMaterialIndex < scene->mNumMaterials)
            shows_vertex_colours[mesh->mMaterialIndex] = true;
    }
    const bool obj = lower(file.extension().string()) == ".obj";
    TextureSender textures(scene, file, writer, out, flush);
    for (unsigned i = 0; i < scene->mNumMaterials; ++i) {
        ImportedMaterial sent;
        if (!exchange_material(scene->mMaterials[i], obj && shows_vertex_colours[i], textures,
                               &sent)) {
            return false;
        }
        writer.material(sent);
        flush(out);
    }
    if (scene->mNumMaterials == 0) {
        ImportedMaterial grey;
        for (float& c : grey.base_colour) c = 0.8f;
        writer.material(grey);
    }
    return true;
}

// Sends the scene's meshes of triangles, each with its uvs and (where trusted) vertex colours.
void send_meshes(const aiScene* scene, const VertexColours& vertex_colours, ExchangeWriter& writer,
                 std::vector<std::uint8_t>& out, const Flush& flush) {
    std::vector<std::uint32_t> indices;
    std::vector<float> uvs, colours;
    for (unsigned i = 0; i < scene->mNumMeshes; ++i) {
        const aiMesh* mesh = scene->mMeshes[i];
        indices.clear();
        for (unsigned f = 0; f < mesh->mNumFaces; ++f) {
            const aiFace& face = mesh->mFaces[f];
            if (face.mNumIndices == 3)
                indices.insert(indices.end(), face.mIndices, face.mIndices + 3);
        }
        if (indices.empty()) continue;
        uvs.clear();
        if (mesh->mTextureCoords[0]) {
            for (unsigned v = 0; v < mesh->mNumVertices; ++v) {
                uvs.push_back(mesh->mTextureCoords[0][v].x);
                uvs.push_back(mesh->mTextureCoords[0][v].y);
            }
        }
        colours.clear();
        if (vertex_colours.of(mesh)) {
            for (unsigned v = 0; v < mesh->mNumVertices; ++v) {
                const aiColor4D& c = mesh->mColors[0][v];
                for (const float channel : {c.r, c.g, c.b})
                    colours.push_back(vertex_colours.srgb ? render::srgb_to_linear(channel)
                                                          : channel);
            }
        }
        static_assert(sizeof(aiVector3D) == 3 * sizeof(float));
        const std::uint32_t material =
            scene->mNumMaterials == 0 ? 0
                                      : std::min(mesh->mMaterialIndex, scene->mNumMaterials - 1);
        writer.mesh(material, mesh->mNumVertices, &mesh->mVertices[0].x,
                    mesh->mNormals ? &mesh->mNormals[0].x : nullptr,
                    uvs.empty() ? nullptr : uvs.data(), colours.empty() ? nullptr : colours.data(),
                    static_cast<std::uint32_t>(indices.size() / 3), indices.data());
        flush(out);
    }
}

}  // namespace

void read_model_to_stream(const std::filesystem::path& file, std::vector<std::uint8_t>& out,
                          const Flush& flush) {
    ExchangeWriter writer(out);
    Assimp::Importer importer;
    keep_only_our_importers(importer);
    const aiScene* scene = importer.ReadFile(
        file.string(), aiProcess_Triangulate | aiProcess_PreTransformVertices |
                           aiProcess_SortByPType | aiProcess_ValidateDataStructure);
    if (!scene) {
        // The importer catches the allocator's failure and reports it as its error.
        if (std::strstr(importer.GetErrorString(), "bad_alloc")) throw std::bad_alloc();
        writer.error(ExchangeError::kUnreadable, importer.GetErrorString());
        flush(out);
        return;
    }
    const VertexColours colours = vertex_colours(scene, file);
    if (!send_materials(scene, file, colours, writer, out, flush)) return;
    send_meshes(scene, colours, writer, out, flush);
    writer.end();
    flush(out);
}

namespace {

std::string mib(std::uintmax_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

// Throws InputError for a file that is missing, a folder, empty, too large or unreadable.
void check_model_file(const std::filesystem::path& file, const ReaderLimits& limits) {
    std::error_code ec;
    const auto status = std::filesystem::status(file, ec);
    if (!std::filesystem::exists(status)) throw InputError(file, "does not exist");
    if (std::filesystem::is_directory(status))
        throw InputError(file, "is a folder, not a model file");
    const std::uintmax_t size = std::filesystem::file_size(file, ec);
    if (ec) throw InputError(file, "cannot be read: " + ec.message());
    if (size == 0) throw InputError(file, "is empty");
    if (size > limits.max_file_bytes) {
        throw InputError(file,
                         "is larger than the " + mib(limits.max_file_bytes) + " a model may be");
    }
    if (!std::ifstream(file, std::ios::binary))
        throw InputError(file, "cannot be opened for reading");
}

// Throws the InputError that says how the reader's child ended, unless it finished.
void check_reader_ended(const ChildResult& child, const std::filesystem::path& file,
                        const ReaderLimits& limits) {
    std::ostringstream seconds;
    seconds << limits.time_limit_s;
    switch (child.outcome) {
        case ChildOutcome::kDone:
            return;
        case ChildOutcome::kTimedOut:
            throw InputError(file, "reading it took longer than " + seconds.str() +
                                       " s; the model reader was stopped");
        case ChildOutcome::kTooMuchOutput:
            throw InputError(
                file, "holds more than " + mib(kMaxStreamBytes) + " of geometry and textures");
        case ChildOutcome::kCrashed:
            throw InputError(file, std::string("the model reader crashed on it (") +
                                       strsignal(child.signal) + "); the file is probably damaged");
        case ChildOutcome::kOutOfMemory:
            throw InputError(file, "reading it needs more than the " +
                                       mib(limits.memory_limit_bytes) +
                                       " of memory the model reader may use");
        case ChildOutcome::kFailed:
            break;
    }
    throw InputError(
        file, "the model reader failed on it (status " + std::to_string(child.exit_status) + ")");
}

}  // namespace

ImportedScene read_model(const std::filesystem::path& file, const ReaderLimits& limits) {
    check_model_file(file, limits);
    const ChildResult child = run_in_child(
        [&file](const SendBytes& send) {
            std::vector<std::uint8_t> out;
            read_model_to_stream(file, out, send);
        },
        {limits.time_limit_s, limits.memory_limit_bytes, kMaxStreamBytes});
    check_reader_ended(child, file, limits);
    try {
        return decode_exchange(child.output.data(), child.output.size());
    } catch (const ReaderFailure& failure) {
        throw InputError(file, failure.what());
    } catch (const std::invalid_argument& malformed) {
        throw InputError(
            file, std::string("the model reader sent a malformed scene: ") + malformed.what());
    }
}

}  // namespace carousel::frames
