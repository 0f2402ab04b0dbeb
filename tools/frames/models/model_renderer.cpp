#include "model_renderer.h"

#include <embree3/rtcore.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "lights.h"
#include "parallel_for.h"
#include "pixel_scramble.h"
#include "srgb.h"
#include "vec3.h"

namespace carousel::frames {

namespace {

using render::Vec3f;

// The lights of the built-in pictures (lights.h), fixed in the room: directions from the model.
const Vec3f kKeyTowards = normalize(to_float(render::kKeyLightPosition));
const Vec3f kKeyColour = to_float(render::kKeyLightColour);
constexpr float kKeyAngularRadius = static_cast<float>(render::kKeyLightRadius);  // radians
const Vec3f kFillTowards = normalize(to_float(render::kFillLightFrom));
const Vec3f kFillColour = to_float(render::kFillLightColour);
const Vec3f kRimTowards = normalize(to_float(render::kRimLightFrom));
const Vec3f kRimColour = to_float(render::kRimLightColour);
const Vec3f kAmbient = to_float(render::kAmbientLight);
constexpr float kSpecular = 0.25f;
// The highlight's Blinn-Phong exponent is 40: x^40 = x^32 * x^8, by squaring (no pow a ray).
float highlight_power(float x) {
    const float x2 = x * x, x4 = x2 * x2, x8 = x4 * x4, x16 = x8 * x8;
    return x16 * x16 * x8;
}
// Where shadow rays start above the surface, in the normalised frame (the model's size is 1).
constexpr float kSurfaceOffset = 2e-5f;

// The ray tracer's context for a stream of rays that run alike (a row's), traced in packets.
RTCIntersectContext coherent_context() {
    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    context.flags = RTC_INTERSECT_CONTEXT_FLAG_COHERENT;
    return context;
}

}  // namespace

struct ModelRenderer::Impl {
    const ModelScene& scene;
    Framing framing;
    int grid;
    RTCDevice device = nullptr;
    RTCScene rtc_scene = nullptr;
    float linear_of_srgb8[256];      // the linear value of each 8-bit sRGB one
    std::vector<Vec3f> key_offsets;  // points on the key light's disc, one per sample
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

    Vec3f texel(const ModelTexture& t, int x, int y) const {
        const std::uint8_t* p = &t.rgba[(static_cast<std::size_t>(y) * t.width_px + x) * 4];
        return {linear_of_srgb8[p[0]], linear_of_srgb8[p[1]], linear_of_srgb8[p[2]]};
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
    Vec3f sample(const ModelTexture& t, float u, float v) const {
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

    Vec3f vertex(const std::vector<float>& a, std::uint32_t i) const {
        return {a[3 * std::size_t{i}], a[3 * std::size_t{i} + 1], a[3 * std::size_t{i} + 2]};
    }

    // Colour seen along a ray of the model's frame that has been intersected (rh); key: that
    // frame's key light direction.
    // What the key light adds, if the shadow ray (filled in) finds it unblocked, is kept
    // apart: the shadow rays of a row are traced together.
    struct Shaded {
        Vec3f colour;            // without the key light
        Vec3f key_part;          // what the key light adds where it is not blocked
        bool key_faces = false;  // whether *shadow was filled in
    };
    Shaded shade(const RTCRayHit& rh, const Vec3f& key, const Vec3f& fill, const Vec3f& rim,
                 const Vec3f& key_offset, RTCRay* shadow) const {
        if (rh.hit.geomID == RTC_INVALID_GEOMETRY_ID) return {};  // black ground
        const Vec3f origin{rh.ray.org_x, rh.ray.org_y, rh.ray.org_z};
        const Vec3f dir{rh.ray.dir_x, rh.ray.dir_y, rh.ray.dir_z};

        const std::uint32_t tri = triangle_of(rh.hit.geomID, rh.hit.primID);
        const std::uint32_t* idx = &scene.indices[3 * std::size_t{tri}];
        const float b1 = rh.hit.u, b2 = rh.hit.v, b0 = 1 - b1 - b2;
        Vec3f ng = normalize(Vec3f{rh.hit.Ng_x, rh.hit.Ng_y, rh.hit.Ng_z});
        if (dot(ng, dir) > 0) ng = -ng;
        Vec3f ns = vertex(scene.normals, idx[0]) * b0 + vertex(scene.normals, idx[1]) * b1 +
                   vertex(scene.normals, idx[2]) * b2;
        const float ns_len2 = dot(ns, ns);
        if (!(ns_len2 > 1e-12f)) {
            ns = ng;  // the model has no normals here: flat
        } else {
            ns = ns * (1.0f / std::sqrt(ns_len2));
            if (dot(ns, ng) < 0) ns = -ns;  // a two-sided surface seen from its back
        }

        const ModelMaterial& m = scene.materials[scene.triangle_material[tri]];
        Vec3f albedo{m.base_colour[0], m.base_colour[1], m.base_colour[2]};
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

        const Vec3f p = origin + dir * rh.ray.tfar;
        const Vec3f view = -dir;
        const auto light_from = [&](const Vec3f& towards, const Vec3f& light) {
            const float ndl = dot(ns, towards);
            if (ndl <= 0) return Vec3f{};
            const Vec3f half = normalize(towards + view);
            const float highlight = kSpecular * highlight_power(std::max(0.0f, dot(ns, half)));
            return light * (albedo * ndl + Vec3f{highlight, highlight, highlight});
        };
        Shaded shaded;
        // Fill and rim lights are broad and dim: no shadows of their own.
        shaded.colour =
            albedo * kAmbient + light_from(fill, kFillColour) + light_from(rim, kRimColour);
        // Key light: one point of its disc for the shadow test.
        const Vec3f to_key = normalize(key + key_offset);
        if (dot(ng, to_key) > 0) {
            shaded.key_part = light_from(key, kKeyColour);
            shaded.key_faces = true;
            *shadow = RTCRay{};
            const Vec3f lifted = p + ng * (kSurfaceOffset * std::max(1.0f, rh.ray.tfar));
            shadow->org_x = lifted.x, shadow->org_y = lifted.y, shadow->org_z = lifted.z;
            shadow->dir_x = to_key.x, shadow->dir_y = to_key.y, shadow->dir_z = to_key.z;
            shadow->tnear = 0;
            shadow->tfar = std::numeric_limits<float>::infinity();
            shadow->mask = 0xffffffffu;
        }
        return shaded;
    }

    // Building: the lookup tables, then the ray tracer's structure over the scene.
    void fill_lookup_tables();
    std::vector<bool> cut_out_materials() const;
    const std::uint32_t* split_off_cut_out(const std::vector<bool>& cut_out_material,
                                           std::uint32_t cut_out_triangles);
    unsigned attach_triangles(const std::uint32_t* indices, std::uint32_t first,
                              std::uint32_t count, bool cut_out);
    void build_ray_tracer();

    // Rendering one picture: the camera, eyes and lights carried into the model's frame (they
    // stay in the room; the model turns by turn_rad, so they take the opposite turn).
    struct TurnedView {
        Vec3f forward, right, up, eye_mid, key, fill, rim;
        std::vector<Vec3f> key_offsets;
        int width_px, height_px, half_px;
    };
    // One eye: where it is, and its frustum's shift (pixels).
    struct Eye {
        Vec3f position;
        double shift;
    };
    // Whether the rays through the pixels' corners meet the model, both halves' rows.
    struct CornerHits {
        std::size_t columns;
        int rows;  // of one half
        std::vector<std::uint8_t> hit;
    };
    // A row's work: the pixels that need samples, their samples' rays, what each sees, and
    // the shadow rays of the samples that face the key light.
    struct RowRays {
        std::vector<int> pixels;
        std::vector<RTCRayHit> rays;
        std::vector<Shaded> shaded;
        std::vector<RTCRay> shadows;
    };
    TurnedView turned_view(double turn_rad, int width_px, int height_px) const;
    Eye eye(const TurnedView& view, int side) const;
    Vec3f direction(const TurnedView& view, const Eye& e, double x, double y) const;
    CornerHits corner_hits(const TurnedView& view, int threads) const;
    void render_row(const TurnedView& view, const CornerHits& corners, int row,
                    std::uint8_t* rgb) const;
    void aim_row(const TurnedView& view, const CornerHits& corners, int side, int py,
                 std::uint8_t* rgb, RowRays* work) const;
    void shade_row(const TurnedView& view, int x_offset, int py, RowRays* work) const;
    void write_row(const TurnedView& view, const RowRays& work, int x_offset, int py,
                   std::uint8_t* rgb) const;
};

ModelRenderer::ModelRenderer(const ModelScene& scene, const Framing& framing, int grid)
    : impl_(std::make_unique<Impl>(scene, framing, std::clamp(grid, 1, 8))) {
    impl_->fill_lookup_tables();
    impl_->build_ray_tracer();
}

ModelRenderer::~ModelRenderer() = default;

void ModelRenderer::Impl::fill_lookup_tables() {
    for (int i = 0; i < 256; ++i) linear_of_srgb8[i] = render::srgb_to_linear(i / 255.0f);
    // Stratified points on the key light's disc (offsets across its direction).
    const int n = grid * grid;
    const Vec3f u = normalize(cross(kKeyTowards, {0, 1, 0}));
    const Vec3f v = cross(u, kKeyTowards);
    for (int i = 0; i < n; ++i) {
        const float r = kKeyAngularRadius * std::sqrt((i + 0.5f) / n);
        const float a = 2.399963f * static_cast<float>(i);  // golden angle
        key_offsets.push_back(u * (r * std::cos(a)) + v * (r * std::sin(a)));
    }
}

// Which materials are cut out somewhere. (A material whose opacity texture is nowhere below the
// cut-off is opaque.)
std::vector<bool> ModelRenderer::Impl::cut_out_materials() const {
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
    return cut_out_material;
}

// Orders the triangles opaque first, then cut out (split_triangles, split_indices) and returns
// the indices in that order.
const std::uint32_t* ModelRenderer::Impl::split_off_cut_out(
    const std::vector<bool>& cut_out_material, std::uint32_t cut_out_triangles) {
    if (!rtcGetDeviceProperty(device, RTC_DEVICE_PROPERTY_FILTER_FUNCTION_SUPPORTED)) {
        throw std::runtime_error(
            "the ray tracer (Embree) was built without filter functions, which cut-out "
            "materials need");
    }
    const auto triangles = static_cast<std::uint32_t>(scene.triangle_count());
    opaque_triangles = triangles - cut_out_triangles;
    split_triangles.reserve(triangles);
    for (const bool cut : {false, true}) {
        for (std::uint32_t t = 0; t < triangles; ++t) {
            if (cut_out_material[scene.triangle_material[t]] != cut) continue;
            split_triangles.push_back(t);
            split_indices.insert(split_indices.end(), &scene.indices[3 * std::size_t{t}],
                                 &scene.indices[3 * std::size_t{t}] + 3);
        }
    }
    return split_indices.data();
}

// Attaches `count` triangles from `first` of `indices` as one geometry; a cut-out one checks its
// hits with cut_out_filter. Returns its id.
unsigned ModelRenderer::Impl::attach_triangles(const std::uint32_t* indices, std::uint32_t first,
                                               std::uint32_t count, bool cut_out) {
    RTCGeometry geometry = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
    rtcSetSharedGeometryBuffer(geometry, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3,
                               scene.positions.data(), 0, 3 * sizeof(float),
                               scene.positions.size() / 3);
    rtcSetSharedGeometryBuffer(geometry, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, indices,
                               3 * sizeof(std::uint32_t) * std::size_t{first},
                               3 * sizeof(std::uint32_t), count);
    if (cut_out) {
        rtcSetGeometryUserData(geometry, this);
        rtcSetGeometryIntersectFilterFunction(geometry, &Impl::cut_out_filter);
        rtcSetGeometryOccludedFilterFunction(geometry, &Impl::cut_out_filter);
    }
    rtcCommitGeometry(geometry);
    const unsigned id = rtcAttachGeometry(rtc_scene, geometry);
    rtcReleaseGeometry(geometry);
    return id;
}

// Triangles of cut-out materials go apart, behind a filter; the rest are traced as they are.
void ModelRenderer::Impl::build_ray_tracer() {
    device = rtcNewDevice("verbose=0");
    if (!device) throw std::runtime_error("cannot start the ray tracer (Embree)");
    rtc_scene = rtcNewScene(device);
    rtcSetSceneFlags(rtc_scene, RTC_SCENE_FLAG_COMPACT);
    const std::vector<bool> cut_out_material = cut_out_materials();
    std::uint32_t cut_out_triangles = 0;
    for (const std::uint32_t m : scene.triangle_material) cut_out_triangles += cut_out_material[m];
    const auto triangles = static_cast<std::uint32_t>(scene.triangle_count());
    const std::uint32_t* indices = cut_out_triangles > 0
                                       ? split_off_cut_out(cut_out_material, cut_out_triangles)
                                       : scene.indices.data();
    if (triangles > cut_out_triangles)
        attach_triangles(indices, 0, triangles - cut_out_triangles, false);
    if (cut_out_triangles > 0) {
        cut_out_geometry =
            attach_triangles(indices, triangles - cut_out_triangles, cut_out_triangles, true);
    }
    rtcCommitScene(rtc_scene);
    const RTCError error = rtcGetDeviceError(device);
    if (error != RTC_ERROR_NONE) {
        throw std::runtime_error(
            "the ray tracer (Embree) failed to build the model's structure (error " +
            std::to_string(static_cast<int>(error)) + ")");
    }
}

void ModelRenderer::render(double turn_rad, int width_px, int height_px, int threads,
                           std::uint8_t* rgb) const {
    const Impl& im = *impl_;
    const Impl::TurnedView view = im.turned_view(turn_rad, width_px, height_px);
    // First whether the rays through the pixels' corners meet the model: a pixel whose four
    // corners all miss it is black, and costs no samples (most of a picture is black ground).
    const Impl::CornerHits corners = im.corner_hits(view, threads);
    render::parallel_for(2 * height_px, threads,
                         [&](int row) { im.render_row(view, corners, row, rgb); });
}

ModelRenderer::Impl::TurnedView ModelRenderer::Impl::turned_view(double turn_rad, int width_px,
                                                                 int height_px) const {
    const render::Camera& c = framing.camera;
    TurnedView view{rotate_y(to_float(c.forward), -turn_rad),
                    rotate_y(to_float(c.right), -turn_rad),
                    rotate_y(to_float(c.up), -turn_rad),
                    rotate_y(to_float(c.eye), -turn_rad),
                    rotate_y(kKeyTowards, -turn_rad),
                    rotate_y(kFillTowards, -turn_rad),
                    rotate_y(kRimTowards, -turn_rad),
                    {},
                    width_px,
                    height_px,
                    width_px / 2};
    for (const Vec3f& o : key_offsets) view.key_offsets.push_back(rotate_y(o, -turn_rad));
    return view;
}

// side: -1 left eye, +1 right eye. Off-axis frusta: each eye's view shifted so the nearest depth
// has no parallax.
ModelRenderer::Impl::Eye ModelRenderer::Impl::eye(const TurnedView& view, int side) const {
    return Eye{view.eye_mid + view.right * static_cast<float>(side * framing.baseline / 2),
               -side * framing.frustum_shift_px};
}

// The ray through point (x, y) of one eye's half (pixels from its top-left corner).
Vec3f ModelRenderer::Impl::direction(const TurnedView& view, const Eye& e, double x,
                                     double y) const {
    const double u = x - view.half_px / 2.0 + framing.centre_u_px + e.shift;
    const double v = view.height_px / 2.0 - y + framing.centre_v_px;
    return normalize(view.forward * static_cast<float>(framing.focal_px) +
                     view.right * static_cast<float>(u) + view.up * static_cast<float>(v));
}

ModelRenderer::Impl::CornerHits ModelRenderer::Impl::corner_hits(const TurnedView& view,
                                                                 int threads) const {
    CornerHits corners{static_cast<std::size_t>(view.half_px) + 1, view.height_px + 1, {}};
    corners.hit.resize(2 * corners.columns * static_cast<std::size_t>(corners.rows));
    render::parallel_for(2 * corners.rows, threads, [&](int row) {
        RTCIntersectContext context;
        rtcInitIntersectContext(&context);
        const int side = row < corners.rows ? -1 : +1;
        const int cy = row % corners.rows;
        const Eye e = eye(view, side);
        for (std::size_t cx = 0; cx < corners.columns; ++cx) {
            const Vec3f dir = direction(view, e, static_cast<double>(cx), cy);
            RTCRay ray{};
            ray.org_x = e.position.x, ray.org_y = e.position.y, ray.org_z = e.position.z;
            ray.dir_x = dir.x, ray.dir_y = dir.y, ray.dir_z = dir.z;
            ray.tnear = 0;
            ray.tfar = std::numeric_limits<float>::infinity();
            ray.mask = 0xffffffffu;
            rtcOccluded1(rtc_scene, &context, &ray);
            corners.hit[static_cast<std::size_t>(row) * corners.columns + cx] = ray.tfar < 0;
        }
    });
    return corners;
}

// Row `row` of both halves (the left eye's rows first).
void ModelRenderer::Impl::render_row(const TurnedView& view, const CornerHits& corners, int row,
                                     std::uint8_t* rgb) const {
    const int side = row < view.height_px ? -1 : +1;  // left eye: the left half
    const int py = row % view.height_px;
    const int x_offset = side < 0 ? 0 : view.half_px;
    RowRays work;
    aim_row(view, corners, side, py, rgb, &work);
    shade_row(view, x_offset, py, &work);
    write_row(view, work, x_offset, py, rgb);
}

// Blacks out the row's pixels whose corners all miss the model; aims the others' samples and
// traces them.
void ModelRenderer::Impl::aim_row(const TurnedView& view, const CornerHits& corners, int side,
                                  int py, std::uint8_t* rgb, RowRays* work) const {
    const int x_offset = side < 0 ? 0 : view.half_px;
    const Eye e = eye(view, side);
    const std::uint8_t* hits_above =
        &corners
             .hit[static_cast<std::size_t>((side < 0 ? 0 : corners.rows) + py) * corners.columns];
    const std::uint8_t* hits_below = hits_above + corners.columns;
    work->pixels.reserve(static_cast<std::size_t>(view.half_px));
    work->rays.reserve(static_cast<std::size_t>(view.half_px) * grid * grid);
    for (int px = 0; px < view.half_px; ++px) {
        if (!hits_above[px] && !hits_above[px + 1] && !hits_below[px] && !hits_below[px + 1]) {
            std::uint8_t* out =
                &rgb[(static_cast<std::size_t>(py) * view.width_px + px + x_offset) * 3];
            out[0] = out[1] = out[2] = 0;
            continue;
        }
        work->pixels.push_back(px);
        for (int sy = 0; sy < grid; ++sy) {
            for (int sx = 0; sx < grid; ++sx) {
                const Vec3f dir =
                    direction(view, e, px + (sx + 0.5) / grid, py + (sy + 0.5) / grid);
                RTCRayHit& rh = work->rays.emplace_back();
                rh.ray.org_x = e.position.x, rh.ray.org_y = e.position.y;
                rh.ray.org_z = e.position.z;
                rh.ray.dir_x = dir.x, rh.ray.dir_y = dir.y, rh.ray.dir_z = dir.z;
                rh.ray.tnear = 0;
                rh.ray.tfar = std::numeric_limits<float>::infinity();
                rh.ray.mask = 0xffffffffu;
                rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
            }
        }
    }
    // The row's camera rays go to the ray tracer together: they are coherent, and it traces
    // such a stream in packets.
    RTCIntersectContext coherent = coherent_context();
    rtcIntersect1M(rtc_scene, &coherent, work->rays.data(),
                   static_cast<unsigned>(work->rays.size()), sizeof(RTCRayHit));
}

// Shades what each sample sees, and traces the shadow rays of those that face the key light.
void ModelRenderer::Impl::shade_row(const TurnedView& view, int x_offset, int py,
                                    RowRays* work) const {
    const int samples = grid * grid;
    work->shaded.resize(work->rays.size());
    work->shadows.clear();
    for (std::size_t i = 0; i < work->pixels.size(); ++i) {
        const unsigned scramble = render::pixel_scramble(work->pixels[i] + x_offset, py);
        for (int s = 0; s < samples; ++s) {
            const Vec3f& offset = view.key_offsets[(s + scramble) % view.key_offsets.size()];
            const std::size_t r = i * samples + s;
            RTCRay shadow;
            work->shaded[r] = shade(work->rays[r], view.key, view.fill, view.rim, offset, &shadow);
            if (work->shaded[r].key_faces) work->shadows.push_back(shadow);
        }
    }
    // The row's shadow rays all head for the key light: coherent too.
    RTCIntersectContext coherent = coherent_context();
    rtcOccluded1M(rtc_scene, &coherent, work->shadows.data(),
                  static_cast<unsigned>(work->shadows.size()), sizeof(RTCRay));
}

// Each sampled pixel: the mean of its samples, the key light's part where the shadow ray got
// through, in sRGB.
void ModelRenderer::Impl::write_row(const TurnedView& view, const RowRays& work, int x_offset,
                                    int py, std::uint8_t* rgb) const {
    const int samples = grid * grid;
    const float inv_samples = 1.0f / static_cast<float>(samples);
    std::size_t next_shadow = 0;
    for (std::size_t i = 0; i < work.pixels.size(); ++i) {
        const int px = work.pixels[i];
        Vec3f sum;
        for (int s = 0; s < samples; ++s) {
            const Shaded& sh = work.shaded[i * samples + s];
            sum = sum + sh.colour;
            // An occluded shadow ray's tfar is set to -infinity.
            if (sh.key_faces && work.shadows[next_shadow++].tfar >= 0) sum = sum + sh.key_part;
        }
        std::uint8_t* out =
            &rgb[(static_cast<std::size_t>(py) * view.width_px + px + x_offset) * 3];
        out[0] = render::to_srgb8(sum.x * inv_samples);
        out[1] = render::to_srgb8(sum.y * inv_samples);
        out[2] = render::to_srgb8(sum.z * inv_samples);
    }
}

}  // namespace carousel::frames
