#pragma once
// Dear ImGui's current context is per thread: a font atlas baked on a worker
// allocates through ImGui, which counts each allocation in the current
// context, and the window thread's context may be in use or being destroyed.
struct ImGuiContext;
inline thread_local ImGuiContext* TallowinImGuiContext = nullptr;
#define GImGui TallowinImGuiContext

// Called on the thread that set it when a text is drawn with a character its
// font lacks, so the window can look for an installed font that has it; the
// fallback glyph is drawn meanwhile. Threads that never set it (a bake on a
// worker) call nothing.
inline thread_local void (*TallowinMissingGlyph)(unsigned int codepoint) = nullptr;
#define IMGUI_MISSING_GLYPH(c)                                                                                        \
    do {                                                                                                              \
        if (TallowinMissingGlyph && (c) >= 0x20) TallowinMissingGlyph(c);                                             \
    } while (0)
