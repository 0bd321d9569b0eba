/*
 * Reads one glyph's contours through FreeType into a GlyphOutline. FT_Outline_Decompose walks the
 * outline and calls back for each segment, and the callbacks append to the result passed as
 * `user`.
 */
#include "kestrin-runtime/canvas/ft_outline.hpp"

#include FT_OUTLINE_H

namespace kestrin_runtime {

namespace {

PointF font_point(const FT_Vector* v) { return {static_cast<float>(v->x), static_cast<float>(v->y)}; }

} // namespace

GlyphOutline read_outline(FT_Face face, FT_UInt glyph) {
    GlyphOutline out;
    // NO_SCALE keeps the coordinates in font units, so no size has to be set on the face first.
    if (FT_Load_Glyph(face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) return out;
    FT_GlyphSlot slot = face->glyph;
    if (slot->format != FT_GLYPH_FORMAT_OUTLINE || slot->outline.n_points == 0) return out;
    // Zeroed, so `shift` and `delta` stay 0 and points arrive unchanged.
    FT_Outline_Funcs funcs{};
    funcs.move_to = [](const FT_Vector* to, void* user) {
        auto* o = static_cast<GlyphOutline*>(user);
        o->verbs.push_back(PathVerb::Move);
        o->points.push_back(font_point(to));
        return 0;
    };
    funcs.line_to = [](const FT_Vector* to, void* user) {
        auto* o = static_cast<GlyphOutline*>(user);
        o->verbs.push_back(PathVerb::Line);
        o->points.push_back(font_point(to));
        return 0;
    };
    // The control point goes in before the end point. Readers step through `points` by verb: one
    // each for Move and Line, two for Quad, three for Cubic.
    funcs.conic_to = [](const FT_Vector* c, const FT_Vector* to, void* user) {
        auto* o = static_cast<GlyphOutline*>(user);
        o->verbs.push_back(PathVerb::Quad);
        o->points.push_back(font_point(c));
        o->points.push_back(font_point(to));
        return 0;
    };
    funcs.cubic_to = [](const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
        auto* o = static_cast<GlyphOutline*>(user);
        o->verbs.push_back(PathVerb::Cubic);
        o->points.push_back(font_point(c1));
        o->points.push_back(font_point(c2));
        o->points.push_back(font_point(to));
        return 0;
    };
    // A failure midway drops the contours already gathered.
    if (FT_Outline_Decompose(&slot->outline, &funcs, &out) != 0) return {};
    FT_BBox box;
    // This box encloses the control points too, so it may be larger than the drawn shape but never
    // cuts it.
    FT_Outline_Get_CBox(&slot->outline, &box);
    out.x_min = static_cast<float>(box.xMin);
    out.y_min = static_cast<float>(box.yMin);
    out.x_max = static_cast<float>(box.xMax);
    out.y_max = static_cast<float>(box.yMax);
    return out;
}

} // namespace kestrin_runtime
