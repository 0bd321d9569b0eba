#pragma once
// Dear ImGui's current context is per thread: a font atlas baked on a worker
// allocates through ImGui, which counts each allocation in the current
// context, and the window thread's context may be in use or being destroyed.
struct ImGuiContext;
inline thread_local ImGuiContext* TallowinImGuiContext = nullptr;
#define GImGui TallowinImGuiContext
