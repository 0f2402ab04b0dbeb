#include "model_reader.h"

#include <assimp/GltfMaterial.h>
#include <assimp/importerdesc.h>
#include <assimp/material.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vips/vips.h>

#include <algorithm>
#include <assimp/Importer.hpp>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <new>
#include <sstream>
#include <string>
#include <thread>

#include "../frames.h"
#include "srgb.h"

namespace carousel::frames {

namespace {

// How the child ends when the memory limit stopped it.
constexpr int kExitOutOfMemory = 3;
constexpr int kExitFailed = 4;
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

void read_model_to_stream(const std::filesystem::path& file, std::vector<std::uint8_t>& out,
                          const std::function<void(std::vector<std::uint8_t>&)>& flush) {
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
    const std::string extension = lower(file.extension().string());
    const bool obj = extension == ".obj";
    // Vertex colours: glTF's are linear; PLY's and OBJ's are sRGB, which the reader passes on
    // as they are (bytes scaled to 0..1). STL has none of its own that are kept.
    const bool colours_wanted =
        obj || extension == ".ply" || extension == ".gltf" || extension == ".glb";
    const bool colours_srgb = obj || extension == ".ply";
    // The OBJ reader lines its colours up with the `v` lines by index: a file where only some
    // `v` lines carry a colour would get them shifted, so such a file's colours are not used.
    bool any_colours = false;
    for (unsigned i = 0; i < scene->mNumMeshes; ++i)
        any_colours = any_colours || scene->mMeshes[i]->mColors[0] != nullptr;
    const bool colours_trusted =
        colours_wanted && any_colours && (!obj || every_obj_vertex_has_a_colour(file));
    const auto coloured = [&](const aiMesh* mesh) {
        return colours_trusted && mesh->mColors[0] != nullptr;
    };

    // A mesh of vertex colours shows them on white where the file has no material of its own
    // (the OBJ reader's stand-in is grey).
    std::vector<bool> shows_vertex_colours(scene->mNumMaterials, false);
    for (unsigned i = 0; i < scene->mNumMeshes; ++i) {
        const aiMesh* mesh = scene->mMeshes[i];
        if (coloured(mesh) && mesh->mMaterialIndex < scene->mNumMaterials)
            shows_vertex_colours[mesh->mMaterialIndex] = true;
    }

    // Textures, each sent once, as the materials name them. An opacity map without an alpha
    // channel is sent with its grey as its alpha, under a name of its own.
    struct SentTexture {
        std::int32_t index;
        bool has_alpha;
    };
    std::map<std::string, SentTexture> sent_textures;
    // The index of the texture sent for name, sending it first if it is new; -1 when an error
    // record was sent instead.
    const auto texture_for = [&](const std::string& name, bool as_opacity) -> std::int32_t {
        const std::string opacity_key = name + "\n(opacity)";
        if (const auto known = sent_textures.find(name);
            known != sent_textures.end() && (!as_opacity || known->second.has_alpha)) {
            return known->second.index;
        }
        if (const auto known = sent_textures.find(opacity_key);
            as_opacity && known != sent_textures.end()) {
            return known->second.index;
        }
        std::uint32_t width = 0, height = 0;
        std::vector<std::uint8_t> rgba;
        bool decoded = false, has_alpha = true;
        if (const aiTexture* embedded = scene->GetEmbeddedTexture(name.c_str())) {
            if (embedded->mHeight == 0) {
                const auto* p = reinterpret_cast<const std::uint8_t*>(embedded->pcData);
                decoded =
                    decode_texture({p, p + embedded->mWidth}, &width, &height, &rgba, &has_alpha);
            } else if (embedded->mWidth > 0) {
                raw_texture(*embedded, &width, &height, &rgba);
                decoded = true;
            }
        } else {
            std::string relative = name;
            std::replace(relative.begin(), relative.end(), '\\', '/');
            const std::filesystem::path texture_file = file.parent_path() / relative;
            std::error_code ec;
            if (!std::filesystem::is_regular_file(texture_file, ec)) {
                writer.error(ExchangeError::kTextureMissing, name);
                flush(out);
                return -1;
            }
            decoded = decode_texture(read_file(texture_file, kMaxTextureFileBytes), &width, &height,
                                     &rgba, &has_alpha);
        }
        if (!decoded) {
            writer.error(ExchangeError::kTextureUndecodable, name);
            flush(out);
            return -1;
        }
        std::string key = name;
        if (as_opacity && !has_alpha) {
            for (std::size_t p = 0; p < rgba.size(); p += 4) rgba[p + 3] = rgba[p];
            key = opacity_key;
        }
        const auto index = static_cast<std::int32_t>(sent_textures.size());
        sent_textures[key] = {index, has_alpha};
        writer.texture(name, width, height, rgba.data());
        flush(out);
        return index;
    };

    for (unsigned i = 0; i < scene->mNumMaterials; ++i) {
        const aiMaterial* material = scene->mMaterials[i];
        ImportedMaterial sent;
        // glTF's base colour, or the diffuse colour (OBJ's Kd); a texture is multiplied by it.
        aiColor4D colour(1, 1, 1, 1);
        if (material->Get(AI_MATKEY_BASE_COLOR, colour) != AI_SUCCESS &&
            material->Get(AI_MATKEY_COLOR_DIFFUSE, colour) != AI_SUCCESS) {
            colour = aiColor4D(1, 1, 1, 1);
        }
        aiString name;
        if (obj && shows_vertex_colours[i] && material->Get(AI_MATKEY_NAME, name) == AI_SUCCESS &&
            std::strcmp(name.C_Str(), AI_DEFAULT_MATERIAL_NAME) == 0) {
            colour = aiColor4D(1, 1, 1, 1);
        }
        sent.base_colour[0] = colour.r, sent.base_colour[1] = colour.g;
        sent.base_colour[2] = colour.b;
        aiString path;
        if (material->GetTexture(aiTextureType_BASE_COLOR, 0, &path) == AI_SUCCESS ||
            material->GetTexture(aiTextureType_DIFFUSE, 0, &path) == AI_SUCCESS) {
            sent.texture = texture_for(path.C_Str(), false);
            if (sent.texture < 0) return;
        }
        // Cut-outs: glTF's MASK at its cut-off (BLEND taken as MASK at one half), from the base
        // colour's alpha; an opacity map (OBJ's map_d) at one half.
        aiString alpha_mode;
        if (material->Get(AI_MATKEY_GLTF_ALPHAMODE, alpha_mode) == AI_SUCCESS) {
            const std::string mode = alpha_mode.C_Str();
            if (mode == "MASK" || mode == "BLEND") {
                float cutoff = 0.5f;
                if (mode == "MASK") material->Get(AI_MATKEY_GLTF_ALPHACUTOFF, cutoff);
                sent.alpha_cutoff = cutoff;
                sent.opacity = colour.a;
                sent.opacity_texture = sent.texture;
            }
        }
        if (material->GetTexture(aiTextureType_OPACITY, 0, &path) == AI_SUCCESS) {
            sent.opacity_texture = texture_for(path.C_Str(), true);
            if (sent.opacity_texture < 0) return;
            sent.alpha_cutoff = 0.5f;
        }
        writer.material(sent);
        flush(out);
    }
    if (scene->mNumMaterials == 0) {
        ImportedMaterial grey;
        for (float& c : grey.base_colour) c = 0.8f;
        writer.material(grey);
    }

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
        if (coloured(mesh)) {
            for (unsigned v = 0; v < mesh->mNumVertices; ++v) {
                const aiColor4D& c = mesh->mColors[0][v];
                for (const float channel : {c.r, c.g, c.b})
                    colours.push_back(colours_srgb ? render::srgb_to_linear(channel) : channel);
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
    writer.end();
    flush(out);
}

namespace {

[[noreturn]] void run_child(const std::filesystem::path& file, const ReaderLimits& limits, int fd) {
    // Nothing of the child outlives the command, and it prints nothing of its own.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    const int null_fd = open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
        dup2(null_fd, STDOUT_FILENO);
        dup2(null_fd, STDERR_FILENO);
    }
    const rlimit memory{limits.memory_limit_bytes, limits.memory_limit_bytes};
    setrlimit(RLIMIT_AS, &memory);
    const rlim_t cpu_s = static_cast<rlim_t>(limits.time_limit_s) + 1;
    const rlimit cpu{cpu_s, cpu_s};
    setrlimit(RLIMIT_CPU, &cpu);
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    signal(SIGPIPE, SIG_IGN);
    try {
        std::vector<std::uint8_t> out;
        read_model_to_stream(file, out, [fd](std::vector<std::uint8_t>& bytes) {
            std::size_t sent = 0;
            while (sent < bytes.size()) {
                const ssize_t n = write(fd, bytes.data() + sent, bytes.size() - sent);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) _exit(kExitFailed);
                sent += static_cast<std::size_t>(n);
            }
            bytes.clear();
        });
    } catch (const std::bad_alloc&) {
        _exit(kExitOutOfMemory);
    } catch (...) {
        _exit(kExitFailed);
    }
    _exit(0);
}

std::string mib(std::uintmax_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

}  // namespace

ImportedScene read_model(const std::filesystem::path& file, const ReaderLimits& limits) {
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

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        throw std::runtime_error(std::string("cannot make a pipe: ") + std::strerror(errno));
    }
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        throw std::runtime_error(std::string("cannot start the model reader: ") +
                                 std::strerror(errno));
    }
    if (pid == 0) {
        close(fds[0]);
        run_child(file, limits, fds[1]);
    }
    close(fds[1]);

    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(limits.time_limit_s));
    std::vector<std::uint8_t> stream;
    bool timed_out = false, too_large = false;
    for (;;) {
        const auto left_ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left_ms <= 0) {
            timed_out = true;
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(std::min<long long>(left_ms, 1000)));
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        std::uint8_t buffer[1 << 16];
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // the end, or a broken child
        if (stream.size() + static_cast<std::size_t>(n) > kMaxStreamBytes) {
            too_large = true;
            break;
        }
        stream.insert(stream.end(), buffer, buffer + n);
    }
    close(fds[0]);
    // The child has closed its end: it is ending. Wait for it, but never past the deadline.
    int wait_status = 0;
    for (;;) {
        if (timed_out || too_large) kill(pid, SIGKILL);
        const pid_t done = waitpid(pid, &wait_status, timed_out || too_large ? 0 : WNOHANG);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) break;
        if (Clock::now() >= deadline) timed_out = true;
        if (!timed_out) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    std::ostringstream seconds;
    seconds << limits.time_limit_s;
    if (timed_out) {
        throw InputError(file, "reading it took longer than " + seconds.str() +
                                   " s; the model reader was stopped");
    }
    if (too_large)
        throw InputError(file,
                         "holds more than " + mib(kMaxStreamBytes) + " of geometry and textures");
    if (WIFSIGNALED(wait_status)) {
        const int sig = WTERMSIG(wait_status);
        if (sig == SIGXCPU) {
            throw InputError(file, "reading it took longer than " + seconds.str() +
                                       " s; the model reader was stopped");
        }
        throw InputError(file, std::string("the model reader crashed on it (") + strsignal(sig) +
                                   "); the file is probably damaged");
    }
    if (WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == kExitOutOfMemory) {
        throw InputError(file, "reading it needs more than the " + mib(limits.memory_limit_bytes) +
                                   " of memory the model reader may use");
    }
    if (!WIFEXITED(wait_status) || WEXITSTATUS(wait_status) != 0) {
        throw InputError(file, "the model reader failed on it (status " +
                                   std::to_string(WEXITSTATUS(wait_status)) + ")");
    }
    try {
        return decode_exchange(stream.data(), stream.size());
    } catch (const ReaderFailure& failure) {
        throw InputError(file, failure.what());
    } catch (const std::invalid_argument& malformed) {
        throw InputError(
            file, std::string("the model reader sent a malformed scene: ") + malformed.what());
    }
}

}  // namespace carousel::frames
