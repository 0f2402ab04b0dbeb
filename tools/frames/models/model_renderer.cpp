#include "model_renderer.h"

#include <embree3/rtcore.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace carousel::frames {

namespace {

struct V3 {
    float x = 0, y = 0, z = 0;
    V3 operator+(const V3& o) const { return {x + o.x, y + o.y, z + o.z}; }
    V3 operator-(const V3& o) const { return {x - o.x, y - o.y, z - o.z}; }
    V3 operator-() const { return {-x, -y, -z}; }
    V3 operator*(float s) const { return {x * s, y * s, z * s}; }
    V3 operator*(const V3& o) const { return {x * o.x, y * o.y, z * o.z}; }
};
float dot(const V3& a, const V3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V3 cross(const V3& a, const V3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
V3 normalize(const V3& v) { return v * (1.0f / std::sqrt(dot(v, v))); }
// The turn of the built-in pictures: positive turns +x towards -z.
V3 rotate_y(const V3& v, double angle_rad) {
    const float c = static_cast<float>(std::cos(angle_rad)),
                s = static_cast<float>(std::sin(angle_rad));
    return {c * v.x + s * v.z, v.y, -s * v.x + c * v.z};
}
V3 from(const double* a) {
    return {static_cast<float>(a[0]), static_cast<float>(a[1]), static_cast<float>(a[2])};
}

// The lights of the built-in pictures, fixed in the room (directions from the model).
const V3 kKeyTowards = normalize({-0.65f, 0.75f, 0.40f});
const V3 kKeyColour{1.10f, 1.03f, 0.95f};
constexpr float kKeyAngularRadius = 0.06f;  // radians: soft shadow edges
const V3 kFillTowards = normalize({0.8f, 0.35f, 0.45f});
const V3 kFillColour{0.16f, 0.18f, 0.24f};
const V3 kRimTowards = normalize({-0.35f, 0.9f, -0.75f});
const V3 kRimColour{0.30f, 0.30f, 0.34f};
const V3 kAmbient{0.04f, 0.04f, 0.045f};
constexpr float kSpecular = 0.25f;
// The highlight's Blinn-Phong exponent is 40: x^40 = x^32 * x^8, by squaring (no pow a ray).
float highlight_power(float x) {
    const float x2 = x * x, x4 = x2 * x2, x8 = x4 * x4, x16 = x8 * x8;
    return x16 * x16 * x8;
}
// Where shadow rays start above the surface, in the normalised frame (the model's size is 1).
constexpr float kSurfaceOffset = 2e-5f;

std::uint8_t to_srgb8(float linear) {
    const float c = std::clamp(linear, 0.0f, 1.0f);
    const float s = c <= 0.0031308f ? 12.92f * c : 1.055f * std::pow(c, 1 / 2.4f) - 0.055f;
    return static_cast<std::uint8_t>(std::lround(s * 255.0f));
}

// Which sample of a pixel tests which point of the key light changes from pixel to pixel,
// so the pattern of the light's points does not print into soft shadow edges.
unsigned pixel_scramble(int x, int y) {
    std::uint32_t h =
        static_cast<std::uint32_t>(x) * 0x9E3779B1u ^ static_cast<std::uint32_t>(y) * 0x85EBCA77u;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    return h;
}

}  // namespace

struct ModelRenderer::Impl {
    const ModelScene& scene;
    Framing framing;
    int grid;
    RTCDevice device = nullptr;
    RTCScene rtc_scene = nullptr;
    float srgb_to_linear[256];
    std::vector<V3> key_offsets;  // points on the key light's disc, one per sample
    // A model with cut-out materials is traced as two geometries: its opaque triangles, then
    // those of cut-out materials, whose hits a filter checks. Their triangles in that order
    // (as the scene's triangle numbers), and their indices; empty when nothing is cut out.
    std::vector<std::uint32_t> split_triangles;
    std::vector<std::uint32_t> split_indices;
    std::uint32_t opaque_triangles = 0;
    unsigned cut_out_geometry = RTC_INVALID_GEOMETRY_ID;

    Impl(const ModelScene& s, const Framing& f, int g) : scene(s), framing(f), grid(g) {}
    ~Impl() {
        if (rtc_scene) rtcReleaseScene(rtc_scene);
        if (device) rtcReleaseDevice(device);
    }

    V3 texel(const ModelTexture& t, int x, int y) const {
        const std::uint8_t* p = &t.rgba[(static_cast<std::size_t>(y) * t.width_px + x) * 4];
        return {srgb_to_linear[p[0]], srgb_to_linear[p[1]], srgb_to_linear[p[2]]};
    }

    // The bilinear blend of at(x, y), the texels of t around (u, v), repeating; v's origin is
    // the bottom row.
    template <typename TexelAt>
    static auto bilinear(const ModelTexture& t, float u, float v, TexelAt at) {
        u -= std::floor(u);
        v -= std::floor(v);
        const float fx = u * t.width_px - 0.5f, fy = (1 - v) * t.height_px - 0.5f;
        const float x0f = std::floor(fx), y0f = std::floor(fy);
        const float ax = fx - x0f, ay = fy - y0f;
        const auto wrap = [](int i, int n) { return ((i % n) + n) % n; };
        const int x0 = wrap(static_cast<int>(x0f), t.width_px), x1 = wrap(x0 + 1, t.width_px);
        const int y0 = wrap(static_cast<int>(y0f), t.height_px), y1 = wrap(y0 + 1, t.height_px);
        return (at(x0, y0) * (1 - ax) + at(x1, y0) * ax) * (1 - ay) +
               (at(x0, y1) * (1 - ax) + at(x1, y1) * ax) * ay;
    }

    // The colour (linear) of t at (u, v).
    V3 sample(const ModelTexture& t, float u, float v) const {
        return bilinear(t, u, v, [&](int x, int y) { return texel(t, x, y); });
    }

    // The alpha (0..1) of t at (u, v).
    float sample_alpha(const ModelTexture& t, float u, float v) const {
        return bilinear(t, u, v, [&t](int x, int y) {
            return t.rgba[(static_cast<std::size_t>(y) * t.width_px + x) * 4 + 3] * (1 / 255.0f);
        });
    }

    // The scene's triangle that a hit of the ray tracer names.
    std::uint32_t triangle_of(unsigned geometry, unsigned primitive) const {
        if (split_triangles.empty()) return primitive;
        return split_triangles[geometry == cut_out_geometry ? opaque_triangles + primitive
                                                            : primitive];
    }

    // Whether triangle tri is there at barycentric point (b1, b2), or cut out.
    bool solid_at(std::uint32_t tri, float b1, float b2) const {
        const ModelMaterial& m = scene.materials[scene.triangle_material[tri]];
        float alpha = m.opacity;
        if (m.opacity_texture >= 0) {
            const std::uint32_t* idx = &scene.indices[3 * std::size_t{tri}];
            const float b0 = 1 - b1 - b2;
            const float* uv0 = &scene.uvs[2 * std::size_t{idx[0]}];
            const float* uv1 = &scene.uvs[2 * std::size_t{idx[1]}];
            const float* uv2 = &scene.uvs[2 * std::size_t{idx[2]}];
            alpha *= sample_alpha(scene.textures[m.opacity_texture],
                                  uv0[0] * b0 + uv1[0] * b1 + uv2[0] * b2,
                                  uv0[1] * b0 + uv1[1] * b1 + uv2[1] * b2);
        }
        return alpha >= m.alpha_cutoff;
    }

    // The ray tracer's filter of hits on cut-out triangles: a hit where the triangle is cut
    // out is refused, and the ray goes on past it (camera and shadow rays alike).
    static void cut_out_filter(const RTCFilterFunctionNArguments* args) {
        const auto* im = static_cast<const Impl*>(args->geometryUserPtr);
        for (unsigned i = 0; i < args->N; ++i) {
            if (args->valid[i] != -1) continue;
            const unsigned primitive = RTCHitN_primID(args->hit, args->N, i);
            const std::uint32_t tri = im->split_triangles[im->opaque_triangles + primitive];
            if (!im->solid_at(tri, RTCHitN_u(args->hit, args->N, i),
                              RTCHitN_v(args->hit, args->N, i))) {
                args->valid[i] = 0;
            }
        }
    }

    V3 vertex(const std::vector<float>& a, std::uint32_t i) const {
        return {a[3 * std::size_t{i}], a[3 * std::size_t{i} + 1], a[3 * std::size_t{i} + 2]};
    }

    // Colour seen along a ray of the model's frame that has been intersected (rh); key: that
    // frame's key light direction.
    // What the key light adds, if the shadow ray (filled in) finds it unblocked, is kept
    // apart: the shadow rays of a row are traced together.
    struct Shaded {
        V3 colour;               // without the key light
        V3 key_part;             // what the key light adds where it is not blocked
        bool key_faces = false;  // whether *shadow was filled in
    };
    Shaded shade(const RTCRayHit& rh, const V3& key, const V3& fill, const V3& rim,
                 const V3& key_offset, RTCRay* shadow) const {
        if (rh.hit.geomID == RTC_INVALID_GEOMETRY_ID) return {};  // black ground
        const V3 origin{rh.ray.org_x, rh.ray.org_y, rh.ray.org_z};
        const V3 dir{rh.ray.dir_x, rh.ray.dir_y, rh.ray.dir_z};

        const std::uint32_t tri = triangle_of(rh.hit.geomID, rh.hit.primID);
        const std::uint32_t* idx = &scene.indices[3 * std::size_t{tri}];
        const float b1 = rh.hit.u, b2 = rh.hit.v, b0 = 1 - b1 - b2;
        V3 ng = normalize({rh.hit.Ng_x, rh.hit.Ng_y, rh.hit.Ng_z});
        if (dot(ng, dir) > 0) ng = -ng;
        V3 ns = vertex(scene.normals, idx[0]) * b0 + vertex(scene.normals, idx[1]) * b1 +
                vertex(scene.normals, idx[2]) * b2;
        const float ns_len2 = dot(ns, ns);
        if (!(ns_len2 > 1e-12f)) {
            ns = ng;  // the model has no normals here: flat
        } else {
            ns = ns * (1.0f / std::sqrt(ns_len2));
            if (dot(ns, ng) < 0) ns = -ns;  // a two-sided surface seen from its back
        }

        const ModelMaterial& m = scene.materials[scene.triangle_material[tri]];
        V3 albedo{m.base_colour[0], m.base_colour[1], m.base_colour[2]};
        if (m.texture >= 0) {
            const float* uv0 = &scene.uvs[2 * std::size_t{idx[0]}];
            const float* uv1 = &scene.uvs[2 * std::size_t{idx[1]}];
            const float* uv2 = &scene.uvs[2 * std::size_t{idx[2]}];
            albedo =
                albedo * sample(scene.textures[m.texture], uv0[0] * b0 + uv1[0] * b1 + uv2[0] * b2,
                                uv0[1] * b0 + uv1[1] * b1 + uv2[1] * b2);
        }
        if (!scene.colours.empty()) {  // vertex colours, times the material's, as glTF has it
            albedo =
                albedo * (vertex(scene.colours, idx[0]) * b0 + vertex(scene.colours, idx[1]) * b1 +
                          vertex(scene.colours, idx[2]) * b2);
        }

        const V3 p = origin + dir * rh.ray.tfar;
        const V3 view = -dir;
        const auto light_from = [&](const V3& towards, const V3& light) {
            const float ndl = dot(ns, towards);
            if (ndl <= 0) return V3{};
            const V3 half = normalize(towards + view);
            const float highlight = kSpecular * highlight_power(std::max(0.0f, dot(ns, half)));
            return light * (albedo * ndl + V3{highlight, highlight, highlight});
        };
        Shaded shaded;
        // Fill and rim lights are broad and dim: no shadows of their own.
        shaded.colour =
            albedo * kAmbient + light_from(fill, kFillColour) + light_from(rim, kRimColour);
        // Key light: one point of its disc for the shadow test.
        const V3 to_key = normalize(key + key_offset);
        if (dot(ng, to_key) > 0) {
            shaded.key_part = light_from(key, kKeyColour);
            shaded.key_faces = true;
            *shadow = RTCRay{};
            const V3 lifted = p + ng * (kSurfaceOffset * std::max(1.0f, rh.ray.tfar));
            shadow->org_x = lifted.x, shadow->org_y = lifted.y, shadow->org_z = lifted.z;
            shadow->dir_x = to_key.x, shadow->dir_y = to_key.y, shadow->dir_z = to_key.z;
            shadow->tnear = 0;
            shadow->tfar = std::numeric_limits<float>::infinity();
            shadow->mask = 0xffffffffu;
        }
        return shaded;
    }
};

ModelRenderer::ModelRenderer(const ModelScene& scene, const Framing& framing, int grid)
    : impl_(std::make_unique<Impl>(scene, framing, std::clamp(grid, 1, 8))) {
    Impl& im = *impl_;
    for (int i = 0; i < 256; ++i) {
        const float c = i / 255.0f;
        im.srgb_to_linear[i] = c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
    }
    // Stratified points on the key light's disc (offsets across its direction).
    const int n = im.grid * im.grid;
    const V3 u = normalize(cross(kKeyTowards, {0, 1, 0}));
    const V3 v = cross(u, kKeyTowards);
    for (int i = 0; i < n; ++i) {
        const float r = kKeyAngularRadius * std::sqrt((i + 0.5f) / n);
        const float a = 2.399963f * static_cast<float>(i);  // golden angle
        im.key_offsets.push_back(u * (r * std::cos(a)) + v * (r * std::sin(a)));
    }

    im.device = rtcNewDevice("verbose=0");
    if (!im.device) throw std::runtime_error("cannot start the ray tracer (Embree)");
    im.rtc_scene = rtcNewScene(im.device);
    rtcSetSceneFlags(im.rtc_scene, RTC_SCENE_FLAG_COMPACT);
    // Triangles of cut-out materials go apart, behind a filter; the rest are traced as they are.
    // (A material whose opacity texture is nowhere below the cut-off is opaque.)
    std::vector<bool> cut_out_material(scene.materials.size());
    for (std::size_t m = 0; m < scene.materials.size(); ++m) {
        const ModelMaterial& material = scene.materials[m];
        if (!material.cut_out()) continue;
        if (material.opacity_texture < 0) {
            cut_out_material[m] = true;
            continue;
        }
        const std::vector<std::uint8_t>& rgba = scene.textures[material.opacity_texture].rgba;
        for (std::size_t a = 3; a < rgba.size() && !cut_out_material[m]; a += 4)
            cut_out_material[m] = material.opacity * (rgba[a] / 255.0f) < material.alpha_cutoff;
    }
    std::uint32_t cut_out_triangles = 0;
    for (const std::uint32_t m : scene.triangle_material) cut_out_triangles += cut_out_material[m];
    const auto triangles = static_cast<std::uint32_t>(scene.triangle_count());
    const std::uint32_t* indices = scene.indices.data();
    if (cut_out_triangles > 0) {
        if (!rtcGetDeviceProperty(im.device, RTC_DEVICE_PROPERTY_FILTER_FUNCTION_SUPPORTED)) {
            throw std::runtime_error(
                "the ray tracer (Embree) was built without filter functions, which cut-out "
                "materials need");
        }
        im.opaque_triangles = triangles - cut_out_triangles;
        im.split_triangles.reserve(triangles);
        for (const bool cut : {false, true}) {
            for (std::uint32_t t = 0; t < triangles; ++t) {
                if (cut_out_material[scene.triangle_material[t]] != cut) continue;
                im.split_triangles.push_back(t);
                im.split_indices.insert(im.split_indices.end(), &scene.indices[3 * std::size_t{t}],
                                        &scene.indices[3 * std::size_t{t}] + 3);
            }
        }
        indices = im.split_indices.data();
    }
    const auto add_geometry = [&](std::uint32_t first, std::uint32_t count, bool cut_out) {
        RTCGeometry geometry = rtcNewGeometry(im.device, RTC_GEOMETRY_TYPE_TRIANGLE);
        rtcSetSharedGeometryBuffer(geometry, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3,
                                   scene.positions.data(), 0, 3 * sizeof(float),
                                   scene.positions.size() / 3);
        rtcSetSharedGeometryBuffer(geometry, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, indices,
                                   3 * sizeof(std::uint32_t) * std::size_t{first},
                                   3 * sizeof(std::uint32_t), count);
        if (cut_out) {
            rtcSetGeometryUserData(geometry, &im);
            rtcSetGeometryIntersectFilterFunction(geometry, &Impl::cut_out_filter);
            rtcSetGeometryOccludedFilterFunction(geometry, &Impl::cut_out_filter);
        }
        rtcCommitGeometry(geometry);
        const unsigned id = rtcAttachGeometry(im.rtc_scene, geometry);
        rtcReleaseGeometry(geometry);
        return id;
    };
    if (triangles > cut_out_triangles) add_geometry(0, triangles - cut_out_triangles, false);
    if (cut_out_triangles > 0)
        im.cut_out_geometry = add_geometry(triangles - cut_out_triangles, cut_out_triangles, true);
    rtcCommitScene(im.rtc_scene);
    const RTCError error = rtcGetDeviceError(im.device);
    if (error != RTC_ERROR_NONE) {
        throw std::runtime_error(
            "the ray tracer (Embree) failed to build the model's structure (error " +
            std::to_string(static_cast<int>(error)) + ")");
    }
}

ModelRenderer::~ModelRenderer() = default;

void ModelRenderer::render(double turn_rad, int width_px, int height_px, int threads,
                           std::uint8_t* rgb) const {
    const Impl& im = *impl_;
    const Framing& f = im.framing;
    const int half_px = width_px / 2;
    // The camera and lights stay in the room; the model turns by turn_rad, so they are
    // carried into its frame by the opposite turn.
    const V3 forward = rotate_y(from(f.forward), -turn_rad);
    const V3 right = rotate_y(from(f.right), -turn_rad);
    const V3 up = rotate_y(from(f.up), -turn_rad);
    const V3 eye_mid = rotate_y(from(f.eye), -turn_rad);
    const V3 key = rotate_y(kKeyTowards, -turn_rad);
    const V3 fill = rotate_y(kFillTowards, -turn_rad);
    const V3 rim = rotate_y(kRimTowards, -turn_rad);
    std::vector<V3> key_offsets;
    for (const V3& o : im.key_offsets) key_offsets.push_back(rotate_y(o, -turn_rad));
    const int grid = im.grid;
    const float inv_samples = 1.0f / static_cast<float>(grid * grid);

    // Runs row(r) for r in 0 .. rows-1, rows shared out to the threads one at a time.
    const auto parallel_rows = [threads](int rows, const auto& row) {
        std::atomic<int> next{0};
        const auto work = [&] {
            RTCIntersectContext context;
            rtcInitIntersectContext(&context);
            for (int r = next++; r < rows; r = next++) row(r, &context);
        };
        std::vector<std::thread> workers;
        for (int t = 1; t < std::max(1, threads); ++t) workers.emplace_back(work);
        work();
        for (std::thread& w : workers) w.join();
    };
    // The ray through point (x, y) of one eye's half (pixels from its top-left corner).
    struct EyeRay {
        V3 eye;
        double shift;
    };
    const auto eye_of = [&](int side) {  // side: -1 left eye, +1 right eye
        // Off-axis frusta: each eye's view shifted so the nearest depth has no parallax.
        return EyeRay{eye_mid + right * static_cast<float>(side * f.baseline / 2),
                      -side * f.frustum_shift_px};
    };
    const auto direction = [&](const EyeRay& e, double x, double y) {
        const double u = x - half_px / 2.0 + f.centre_u_px + e.shift;
        const double v = height_px / 2.0 - y + f.centre_v_px;
        return normalize(forward * static_cast<float>(f.focal_px) + right * static_cast<float>(u) +
                         up * static_cast<float>(v));
    };

    // First whether the rays through the pixels' corners meet the model: a pixel whose four
    // corners all miss it is black, and costs no samples (most of a picture is black ground).
    const std::size_t corner_cols = static_cast<std::size_t>(half_px) + 1;
    const int corner_rows = height_px + 1;
    std::vector<std::uint8_t> corner_hit(2 * corner_cols * static_cast<std::size_t>(corner_rows));
    parallel_rows(2 * corner_rows, [&](int row, RTCIntersectContext* context) {
        const int side = row < corner_rows ? -1 : +1;
        const int cy = row % corner_rows;
        const EyeRay e = eye_of(side);
        for (std::size_t cx = 0; cx < corner_cols; ++cx) {
            const V3 dir = direction(e, static_cast<double>(cx), cy);
            RTCRay ray{};
            ray.org_x = e.eye.x, ray.org_y = e.eye.y, ray.org_z = e.eye.z;
            ray.dir_x = dir.x, ray.dir_y = dir.y, ray.dir_z = dir.z;
            ray.tnear = 0;
            ray.tfar = std::numeric_limits<float>::infinity();
            ray.mask = 0xffffffffu;
            rtcOccluded1(im.rtc_scene, context, &ray);
            corner_hit[static_cast<std::size_t>(row) * corner_cols + cx] = ray.tfar < 0;
        }
    });

    parallel_rows(2 * height_px, [&](int row, RTCIntersectContext*) {
        const int side = row < height_px ? -1 : +1;  // left eye: the left half
        const int py = row % height_px;
        const int x_offset = side < 0 ? 0 : half_px;
        const EyeRay e = eye_of(side);
        const std::uint8_t* hits_above =
            &corner_hit[static_cast<std::size_t>((side < 0 ? 0 : corner_rows) + py) * corner_cols];
        const std::uint8_t* hits_below = hits_above + corner_cols;
        std::vector<int> pixels;           // the row's pixels that need samples
        std::vector<RTCRayHit> rays;       // their samples' rays, grid * grid a pixel
        std::vector<Impl::Shaded> shaded;  // and what each sees
        std::vector<RTCRay> shadows;       // the shadow rays of the samples that face the key
        pixels.reserve(static_cast<std::size_t>(half_px));
        rays.reserve(static_cast<std::size_t>(half_px) * grid * grid);
        for (int px = 0; px < half_px; ++px) {
            std::uint8_t* out = &rgb[(static_cast<std::size_t>(py) * width_px + px + x_offset) * 3];
            if (!hits_above[px] && !hits_above[px + 1] && !hits_below[px] && !hits_below[px + 1]) {
                out[0] = out[1] = out[2] = 0;
                continue;
            }
            pixels.push_back(px);
            for (int sy = 0; sy < grid; ++sy) {
                for (int sx = 0; sx < grid; ++sx) {
                    const V3 dir = direction(e, px + (sx + 0.5) / grid, py + (sy + 0.5) / grid);
                    RTCRayHit& rh = rays.emplace_back();
                    rh.ray.org_x = e.eye.x, rh.ray.org_y = e.eye.y, rh.ray.org_z = e.eye.z;
                    rh.ray.dir_x = dir.x, rh.ray.dir_y = dir.y, rh.ray.dir_z = dir.z;
                    rh.ray.tnear = 0;
                    rh.ray.tfar = std::numeric_limits<float>::infinity();
                    rh.ray.mask = 0xffffffffu;
                    rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
                }
            }
        }
        // The row's camera rays go to the ray tracer together: they are coherent, and it
        // traces such a stream in packets.
        RTCIntersectContext coherent;
        rtcInitIntersectContext(&coherent);
        coherent.flags = RTC_INTERSECT_CONTEXT_FLAG_COHERENT;
        rtcIntersect1M(im.rtc_scene, &coherent, rays.data(), static_cast<unsigned>(rays.size()),
                       sizeof(RTCRayHit));
        const int samples = grid * grid;
        shaded.resize(rays.size());
        shadows.clear();
        for (std::size_t i = 0; i < pixels.size(); ++i) {
            const unsigned scramble = pixel_scramble(pixels[i] + x_offset, py);
            for (int s = 0; s < samples; ++s) {
                const V3& offset = key_offsets[(s + scramble) % key_offsets.size()];
                const std::size_t r = i * samples + s;
                RTCRay shadow;
                shaded[r] = im.shade(rays[r], key, fill, rim, offset, &shadow);
                if (shaded[r].key_faces) shadows.push_back(shadow);
            }
        }
        // The row's shadow rays all head for the key light: coherent too.
        rtcOccluded1M(im.rtc_scene, &coherent, shadows.data(),
                      static_cast<unsigned>(shadows.size()), sizeof(RTCRay));
        std::size_t next_shadow = 0;
        for (std::size_t i = 0; i < pixels.size(); ++i) {
            const int px = pixels[i];
            V3 sum;
            for (int s = 0; s < samples; ++s) {
                const Impl::Shaded& sh = shaded[i * samples + s];
                sum = sum + sh.colour;
                // An occluded shadow ray's tfar is set to -infinity.
                if (sh.key_faces && shadows[next_shadow++].tfar >= 0) sum = sum + sh.key_part;
            }
            std::uint8_t* out = &rgb[(static_cast<std::size_t>(py) * width_px + px + x_offset) * 3];
            out[0] = to_srgb8(sum.x * inv_samples);
            out[1] = to_srgb8(sum.y * inv_samples);
            out[2] = to_srgb8(sum.z * inv_samples);
        }
    });
}

}  // namespace carousel::frames
