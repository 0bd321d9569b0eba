/*
 * Draws what a kestrin's tile shows over or in place of its picture: short notes, message cards,
 * the permission card, and the bands along the bottom that ask a question or ask leave for a
 * request. The answers go back into the KestrinTile through its own methods or its outbox, and a
 * repaint is requested so that the change shows. Agreeing to a card or band counts only once the
 * tile's settle methods report it armed, while refusing always works. prompt_band returns its top
 * edge, which serves as the `bottom` that consent_band stacks its own band on.
 */
#include "views/kestrin_tile/cards.hpp"

#include "kestrin/verbs/catalog.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "ui/style.hpp"
#include "ui/theme_colors.hpp"
#include "ui/field_paste.hpp"
#include "ui/widgets.hpp"
#include "ui/dialog_keys.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <cfloat>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace tallowin::views::kestrin_tile {

namespace {

namespace kt = kestrin::tile;
using namespace std::chrono_literals;

// Of a text a request would type or copy, what its preview shows.
constexpr std::size_t kShownChars = 16384;

ImU32 col(app::Rgba c) { return app::style::to_imgui(c); }
ImVec2 lo(const kt::Box& b) { return {b.x0, b.y0}; }
ImVec2 hi(const kt::Box& b) { return {b.x1, b.y1}; }
// The inset comes off both sides, so a box narrower than twice `dx` gets a negative width;
// permission_card tests for that before drawing.
kt::Box shrunk(kt::Box b, float dx, float dy) { return {b.x0 + dx, b.y0 + dy, b.x1 - dx, b.y1 - dy}; }

// The answer's field: its text grows as it is edited, and a paste waiting
// for it goes in at the cursor, over what is selected.
struct AnswerField {
    std::string* text;
    std::string* paste;
};

int answer_callback(ImGuiInputTextCallbackData* data) {
    auto* field = static_cast<AnswerField*>(data->UserData);
    // ImGui asks for room here when the edited text changes length. Resizing can move the string's
    // storage, so the new pointer must be handed back or ImGui would write to the old one.
    if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
        field->text->resize(static_cast<std::size_t>(data->BufTextLen));
        data->Buf = field->text->data();
    } else if (data->EventFlag == ImGuiInputTextFlags_CallbackAlways && !field->paste->empty()) {
        if (data->HasSelection()) {
            // A selection made backwards has its start after its end, so the smaller of the two is
            // where deleting begins.
            const int from = std::min(data->SelectionStart, data->SelectionEnd);
            data->DeleteChars(from, std::abs(data->SelectionEnd - data->SelectionStart));
            data->CursorPos = from;
        }
        const std::string& paste = *field->paste;
        data->InsertChars(data->CursorPos, paste.data(), paste.data() + paste.size());
        // Leaves no selection behind, so the next character typed does not replace something.
        data->SelectionStart = data->SelectionEnd = data->CursorPos;
        // This event comes on every frame the field is active; without the clear the same paste
        // would go in again and again.
        field->paste->clear();
    }
    return 0;
}

enum class PasteChord : std::uint8_t { None, Control, Shift };

// Ctrl+V, or Ctrl+Shift+V (the terminal's paste) or Shift+Insert as the field sees them.
PasteChord paste_chord(const ImGuiIO& io) {
    // Alt or Super makes it some other shortcut.
    if (io.KeyAlt || io.KeySuper) return PasteChord::None;
    // The `false` turns key repeat off, so a chord held down pastes once.
    if (io.KeyCtrl && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_V), false))
        return io.KeyShift ? PasteChord::Shift : PasteChord::Control;
    if (io.KeyShift && !io.KeyCtrl && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Insert), false))
        return PasteChord::Shift;
    return PasteChord::None;
}

// The text the window read for this frame's terminal paste chords, which
// come as requests rather than keys: a press and release in one burst (a
// slow read, a loaded machine) still brings it.
std::optional<std::string> requested_paste(const app::InputFrame& in) {
    // Several pastes in one frame are joined in order. The result stays unset when there was none,
    // which differs from a paste of empty text.
    std::optional<std::string> text;
    for (const app::InputEvent& e : in.events)
        if (const auto* paste = std::get_if<app::ev::Paste>(&e)) text = text.value_or("") + paste->text;
    return text;
}

// The longest head of `text` within `bytes` that ends on a character boundary.
void cut_at(std::string& text, std::size_t bytes) {
    // UTF-8 continuation bytes have the form 10xxxxxx. Cutting "aé" (three bytes) at 2 would land
    // on the second byte of "é", so the cut moves back to 1 and leaves "a".
    if (text.size() <= bytes) return;
    while (bytes > 0 && (static_cast<unsigned char>(text[bytes]) & 0xC0) == 0x80) --bytes;
    text.resize(bytes);
}

// The sheet's lines, top to bottom; agree, not now or nothing.
enum class SheetResult : std::uint8_t { Undecided, Agree, NotNow };

// Names at most five hosts, each cleaned and limited to 80 characters; with seven hosts the line
// ends in ", 2 more". With none the sentence is returned as it came.
std::string image_line(std::string line, const std::vector<std::string>& hosts) {
    if (hosts.empty()) return line;
    std::string shown;
    for (std::size_t i = 0; i < hosts.size() && i < 5; ++i)
        shown += (i ? ", " : "") + verbs::clean_text(hosts[i], 80);
    if (hosts.size() > 5) shown += fmt::format(", {} more", hosts.size() - 5);
    return fmt::format("{}, including from the web: {}", line, shown);
}

// Writes the words of the permission card without its buttons: who asks and from where, then what
// it can do, what it asks for in vain, and which calls into the app it makes. Groups without rows
// leave out their heading too.
void consent_sheet(const kt::ConsentAsk& ask, CardMode mode, float width) {
    const app::ThemeColors c = app::current_theme_colors();
    const float pt = app::style::ui_scale();
    ui::text_label(c.accents.neon,
                   mode == CardMode::FirstRun ? fmt::format("{} wants to run here", ask.title)
                                              : fmt::format("{}'s new build asks for more", ask.title),
                   15, width);
    ui::text_label(c.text.fg_muted, ask.version.empty() ? ask.origin : fmt::format("version {} · {}", ask.version, ask.origin),
                   12, width);
    if (!ask.from.empty()) ui::text_label(c.text.fg_ghost, ask.from, 11, width);
    if (ask.author) ui::text_label(c.text.fg_ghost, fmt::format("it says it was made by {}", *ask.author), 11, width);
    ImGui::Dummy({0, 8 * pt});
    const auto supported = [](const kt::CapabilityRow& r) { return r.supported; };
    if (std::ranges::any_of(ask.capability_rows, supported)) {
        ui::text_label(c.text.fg_bright, "what it does", 12, width);
        for (const kt::CapabilityRow& row : ask.capability_rows) {
            if (!row.supported) continue;
            std::string line = row.note ? fmt::format("{} — {}", row.sentence, *row.note) : std::string(row.sentence);
            // Only the image capability names its hosts, taken from the grant being asked for.
            if (row.capability == kestrin_runtime::Capability::Image) line = image_line(line, ask.grant.image_hosts);
            ui::bullet_line(line, c.text.fg_bright);
        }
    }
    // all_of is true for an empty list, so a kestrin that asks for nothing does not get this
    // heading.
    if (!std::ranges::all_of(ask.capability_rows, supported)) {
        ImGui::Dummy({0, 4 * pt});
        ui::text_label(c.text.fg_muted, "what it asks for that tallowin can't do yet", 12, width);
        for (const kt::CapabilityRow& row : ask.capability_rows)
            if (!row.supported) ui::bullet_line(row.sentence, c.text.fg_muted);
    }
    if (!ask.host_call_rows.empty()) {
        ImGui::Dummy({0, 4 * pt});
        ui::text_label(c.text.fg_bright, "what it can see and do in tallowin", 12, width);
        for (const kt::HostCallRow& row : ask.host_call_rows)
            ui::bullet_line(row.sentence, row.available ? c.text.fg_bright : c.text.fg_muted);
    }
}

float button_width(float pt, const char* label) {
    // The 80 points match the minimum width that sheet_buttons passes, so the stacking decision
    // agrees with what is drawn.
    return std::max(80 * pt, ui::text_width(app::style::proportional(13), 13 * pt, label) + 16 * pt);
}
// In a narrow tile "not now" goes under "allow" rather than past the card's edge.
bool buttons_stacked(float width, float pt) {
    return width < button_width(pt, "allow") + ImGui::GetStyle().ItemSpacing.x + button_width(pt, "not now");
}
// The height the sheet's buttons take under it.
float buttons_height(float width, float pt) {
    // At scale 1 with a spacing of 4, one row takes 26 + 10 = 36 and two rows 26 + 26 + 4 + 10 =
    // 66. The spacing is already in pixels, so it is divided by the scale before the sum is
    // multiplied by it. The 10 is the gap permission_card leaves above the buttons.
    return (buttons_stacked(width, pt) ? 26 + 26 + ImGui::GetStyle().ItemSpacing.y / pt : 26) * pt + 10 * pt;
}

// `focus`: the choice with the keys (0 allow, 1 not now), outlined; none while the tile hasn't them.
SheetResult sheet_buttons(CardMode mode, bool armed, float width, std::optional<std::size_t> focus) {
    const float pt = app::style::ui_scale();
    SheetResult result = SheetResult::Undecided;
    // `armed` sets how the button looks and is tested again on the click, so a press before that
    // time gives no consent.
    if (ui::shortcut_label("allow", "let it run with these", 13, 80, armed, 26).clicked && armed)
        result = SheetResult::Agree;
    if (focus == 0) ui::mark_focused_item();
    if (!buttons_stacked(width, pt)) ImGui::SameLine();
    // Takes presses from the first frame, as refusing needs no waiting time.
    if (ui::shortcut_label("not now", mode == CardMode::FirstRun ? "don't run it" : "keep running the build you have", 13,
                           80, true, 26)
            .clicked)
        result = SheetResult::NotNow;
    if (focus == 1) ui::mark_focused_item();
    return result;
}

} // namespace

// Gives the first word of a sentence without trailing punctuation: "  Loading, please wait" gives
// "Loading". Blank text gives an empty string.
std::string note_word(std::string_view sentence) {
    const std::size_t start = sentence.find_first_not_of(' ');
    if (start == std::string_view::npos) return {};
    // When no space follows, find returns npos; less `start` that is still past the end, so substr
    // takes everything left.
    std::string_view word = sentence.substr(start, sentence.find(' ', start) - start);
    while (!word.empty() && std::string_view(",;:").find(word.back()) != std::string_view::npos) word.remove_suffix(1);
    return std::string(word);
}

void centered_note(kt::Box box, std::string_view text) {
    std::string shown = verbs::clean_text(text, 200);
    const float px = 13 * app::style::ui_scale();
    ImFont* font = app::style::proportional(13);
    // A narrow tile wraps the note rather than cutting it at both ends.
    const float wrap = std::max(box.width() - 16 * app::style::ui_scale(), 1.0F);
    // Measured with wrapping, so the height here is that of all the lines together.
    ImVec2 size = font->CalcTextSizeA(px, FLT_MAX, wrap, shown.c_str());
    // Too narrow or too low for the sentence, or for one of its words: its
    // first word, and the sentence on hover.
    float widest = 0;
    // Finds the widest single word, since wrapping cannot help one that is wider than the line.
    // After the last word `end` is the text's size, and stepping past it ends the loop.
    for (std::size_t at = 0; at < shown.size();) {
        const std::size_t end = std::min(shown.find(' ', at), shown.size());
        widest = std::max(widest, font->CalcTextSizeA(px, FLT_MAX, 0, shown.c_str() + at, shown.c_str() + end).x);
        at = end + 1;
    }
    float line_wrap = wrap;
    if (widest > wrap || size.y > box.height() - 8 * app::style::ui_scale()) {
        // Set before `shown` is shortened, so the tooltip has the whole sentence.
        if (ImGui::IsMouseHoveringRect(lo(box), hi(box), false)) ImGui::SetTooltip("%s", shown.c_str());
        // One word is never broken: cut, it ends in "…".
        shown = ui::truncate_label_to_width(font, px, note_word(shown),
                                            std::max(box.width() - 4 * app::style::ui_scale(), 1.0F));
        line_wrap = 0;
        size = font->CalcTextSizeA(px, FLT_MAX, 0, shown.c_str());
    }
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->PushClipRect(lo(box), hi(box), true);
    // In a box 200 wide at scale 1 the wrap width is 184: a note 100 wide starts at 50, one that
    // fills the wrap width at 8. The shortened word has no wrap width and is centred by its own.
    const float x = line_wrap == 0 || size.x < wrap ? (box.x0 + box.x1 - size.x) / 2 : box.x0 + (box.width() - wrap) / 2;
    dl->AddText(font, px, {x, (box.y0 + box.y1 - size.y) / 2}, col(app::current_theme_colors().text.fg_muted),
                shown.c_str(), nullptr, line_wrap);
    dl->PopClipRect();
}

bool message_card(kt::Box box, std::string_view message, std::optional<CardButton> button, std::uint64_t tile_number,
                  app::InputFrame* keys) {
    const float pt = app::style::ui_scale();
    const float w = std::max(box.width() - 32 * pt, 80 * pt);
    // An estimate used to centre the card vertically, 66 points with a button and 26 without. Text
    // that wraps to more lines runs on below it.
    const float h = std::min(box.height(), (button ? 66 : 26) * pt);
    const float x0 = (box.x0 + box.x1 - w) / 2, y0 = (box.y0 + box.y1 - h) / 2;
    ImGui::SetCursorScreenPos({x0, y0});
    // The tile's number keeps the buttons of several message cards in one window apart.
    ImGui::PushID(fmt::format("kestrin-message{}", tile_number).c_str());
    ImGui::BeginGroup();
    ui::text_label(app::current_theme_colors().text.fg_bright, verbs::clean_text(message, 400), 13, w);
    bool clicked = false;
    if (button) {
        ImGui::Dummy({0, 6 * pt});
        clicked = ui::shortcut_label(button->label, button->hint, 13, 90, true, 26).clicked;
        if (keys) {
            ui::mark_focused_item();
            // The keys are read first, so they are taken from the input even on a frame with a
            // click. Without `keys` the card answers to the mouse alone.
            clicked = ui::take_dialog_keys(*keys).take || clicked;
        }
    }
    ImGui::EndGroup();
    ImGui::PopID();
    return clicked;
}

void permission_card(kt::KestrinTile& t, kt::Box box, const kt::ConsentAsk& ask, CardMode mode, app::Frame& frame,
                     kt::Clock::time_point now) {
    const float pt = app::style::ui_scale();
    // A narrow tile keeps its width for the words.
    const kt::Box card = shrunk(box, (box.width() < 240 * pt ? 4 : 14) * pt, 14 * pt);
    // Compared before settle_card gets the new request, so the log line marks a change of request.
    if (!t.card_request || *t.card_request != ask)
        base::log::debug("tallowin::kestrin::view", "kestrins :: {} shows its permission card: {}", t.name,
                         mode == CardMode::FirstRun ? fmt::format("{} wants to run here", ask.title)
                                                    : fmt::format("{}'s new build asks for more", ask.title));
    const auto arming = t.settle_card(ask, now);
    const bool armed = arming.armed;
    // Rounded up, so that 12.3 ms becomes 13: waking early would find the card still unarmed.
    if (arming.recheck) frame.request_repaint_after(std::chrono::ceil<std::chrono::milliseconds>(*arming.recheck));
    // With no room left nothing is drawn and no key is read, so a card that can't be seen can't be
    // answered.
    if (card.width() <= 0 || card.height() <= 0) return;
    // The buttons come under the words; where the words are longer than the
    // card has room for, they scroll and the buttons stay in view.
    const float buttons = std::min(buttons_height(card.width(), pt), card.height());
    const std::string name = fmt::format("kestrin-card{}", t.tile_number);
    ImGuiStorage& kept = *ImGui::GetStateStorage();
    const ImGuiID words_height = ImGui::GetID((name + "-height").c_str());
    // The words' height comes from the frame before; the first frame has none and uses the whole
    // card. In a card 300 high with 36 for the buttons, words of 150 get 150 and words of 500 get
    // 264 and scroll. The inner max keeps the upper bound from falling below 1, as std::clamp
    // needs.
    const float sheet =
        std::clamp(kept.GetFloat(words_height, card.height()), 1.0F, std::max(card.height() - buttons, 1.0F));
    ImGui::SetCursorScreenPos(lo(card));
    if (ImGui::BeginChild(name.c_str(), {card.width(), sheet}, false)) {
        // Room for the scroll bar is always left, so its coming and going doesn't wrap the words
        // anew and change their height.
        consent_sheet(ask, mode, card.width() - 8 * pt - ImGui::GetStyle().ScrollbarSize);
        // Goes into the outer window's storage, which `kept` was bound to before BeginChild. The
        // cursor position counts from the top of the content, so scrolling doesn't alter it.
        kept.SetFloat(words_height, ImGui::GetCursorPosY());
    }
    // ImGui wants this call whatever BeginChild returned.
    ImGui::EndChild();
    ImGui::SetCursorScreenPos({card.x0, card.y0 + sheet + 10 * pt});
    std::optional<std::size_t> focus;
    SheetResult by_key = SheetResult::Undecided;
    // Keys are taken only by the focused tile in a focused window, so one press can't answer cards
    // in several tiles.
    if (t.is_focused_tile && t.window_focused) {
        const ui::DialogKeys keys = ui::take_dialog_keys(frame.input());
        t.card_focus = ui::moved_focus(t.card_focus, 2, keys.move);
        focus = t.card_focus;
        // Esc is looked at before Return, so a frame with both refuses.
        if (keys.cancel) by_key = SheetResult::NotNow;
        // Where "allow" isn't armed yet, its key does nothing, as a press would.
        else if (keys.take) by_key = t.card_focus == 1 ? SheetResult::NotNow : armed ? SheetResult::Agree : by_key;
        if (keys.move != 0 || keys.take || keys.cancel) frame.request_repaint();
    }
    ImGui::PushID(fmt::format("kestrin-card-buttons{}", t.tile_number).c_str());
    SheetResult result = sheet_buttons(mode, armed, card.width(), focus);
    ImGui::PopID();
    // A click on a button goes before a key pressed in the same frame.
    if (result == SheetResult::Undecided) result = by_key;
    if (result == SheetResult::Agree) {
        base::log::debug("tallowin::kestrin::view", "kestrins :: {}'s permission card: allow", t.name);
        // Consent is given for the `ask` that was drawn, the same one settle_card was given above.
        t.agree(ask);
        frame.request_repaint();
    } else if (result == SheetResult::NotNow) {
        base::log::debug("tallowin::kestrin::view", "kestrins :: {}'s permission card: not now", t.name);
        t.not_now();
        frame.request_repaint();
    }
}

// Places the bands from the bottom up: the question on the tile's lower edge, the request directly
// above it. Heights go in as points and come out as pixels.
BandLayout band_layout(kt::Box tile, bool prompt, bool request, bool request_has_text, float points,
                       float prompt_height) {
    BandLayout out;
    float bottom = tile.y1;
    if (prompt) {
        // At scale 1 in a tile from 0 to 300, a question of the least height takes 238 to 300, and
        // a request with text then takes 70 to 238.
        const float h = std::min(std::max(prompt_height, 62.0F) * points, tile.height());
        out.prompt = kt::Box{tile.x0, tile.y1 - h, tile.x1, tile.y1};
        bottom = out.prompt->y0;
    }
    if (request) {
        const float h = (request_has_text ? 168 : 86) * points;
        const float top = std::max(bottom - h, tile.y0);
        // A request with less than 40 points left gets no band. In a tile 100 high with a question
        // open, only 38 remain above it, so it is left out.
        if (bottom - top >= 40 * points) out.consent = kt::Box{tile.x0, top, tile.x1, bottom};
    }
    return out;
}

float prompt_band(kt::KestrinTile& t, kt::Box box, std::vector<kt::Box>& overlays, app::Frame& frame,
                  kt::Clock::time_point now) {
    const float pt = app::style::ui_scale();
    const app::ThemeColors c = app::current_theme_colors();
    // The build's own title is cleaned and limited to 48 characters; without a build or a title
    // the tile's name stands in.
    const std::string title = t.build && !t.build->manifest.title.empty() ? verbs::clean_text(t.build->manifest.title, 48)
                                                                           : t.name;
    const std::string question = verbs::clean_text(fmt::format("{} asks: {}", title, t.prompt->question), 160);
    // A narrow tile stacks the band: the question wrapped, the field across, then its buttons.
    const float inner_width = box.width() - 16 * pt;
    // A note that would run past the tile's edge beside the question goes under it, wrapped.
    const auto note_beside = [&] {
        const auto& note = t.prompt->note;
        if (!note) return true;
        const float question_w = ui::text_width(app::style::proportional(12), 12 * pt, question.c_str());
        const float note_w = ui::text_width(app::style::proportional(11), 11 * pt, note->c_str());
        return question_w + ImGui::GetStyle().ItemSpacing.x + note_w <= inner_width;
    };
    // Stacks when the tile is narrow or when question and note don't fit side by side. The height
    // below and the drawing further down both follow this one flag.
    const bool narrow = inner_width < kStackedBandWidth * pt || !note_beside();
    float stacked = 0;
    if (narrow) {
        ImFont* font = app::style::proportional(12);
        float wrapped = font->CalcTextSizeA(12 * pt, FLT_MAX, std::max(inner_width, 1.0F), question.c_str(),
                                            question.c_str() + question.size()).y;
        if (const auto& note = t.prompt->note)
            wrapped += app::style::proportional(11)
                           ->CalcTextSizeA(11 * pt, FLT_MAX, std::max(inner_width, 1.0F), note->c_str(),
                                           note->c_str() + note->size())
                           .y +
                       ImGui::GetStyle().ItemSpacing.y;
        // The text heights and frame heights are pixels, and band_layout wants points, which it
        // scales up again, hence the division.
        stacked = (wrapped + 12 + 2 * (ImGui::GetFrameHeight() + ImGui::GetStyle().ItemSpacing.y)) / pt + 12;
    }
    // band_layout fills in the question's box whenever it is told there is one, so the result can
    // be dereferenced.
    const kt::Box band = *band_layout(box, true, false, false, pt, stacked).prompt;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(lo(band), hi(band), col(c.surfaces.bg_modal));
    dl->AddLine(lo(band), {band.x1, band.y0}, col(c.accents.neon), 1 * pt);
    overlays.push_back(band);

    // The question is taken out of the tile while it is drawn and put back on both ways out below.
    // A new early return in between would lose it.
    kt::OpenPrompt prompt = std::move(*t.prompt);
    t.prompt.reset();
    const kt::Box inner = shrunk(band, 8 * pt, 6 * pt);
    ImGui::SetCursorScreenPos(lo(inner));
    // The question's own number is part of the ID, so a new question doesn't inherit the editing
    // state of the last.
    ImGui::PushID(fmt::format("kestrin-prompt{}-{}", t.tile_number, prompt.id).c_str());
    ImGui::BeginGroup();
    ui::text_label(c.text.fg_bright, question, 12, narrow ? inner.width() : 0);
    // Why a paste brought nothing, or how it was changed, on the question's line.
    if (prompt.note) {
        if (!narrow) ImGui::SameLine();
        ui::text_label(c.accents.amber, *prompt.note, 11, narrow ? inner.width() : 0);
    }
    // Worked out under the same PushID as the field, so it equals the field's ID before the field
    // has been drawn.
    const ImGuiID field = ImGui::GetID("##answer");
    // exchange comes first in the condition, so a release request is used up even when the tile
    // has lost the focus as well.
    if (std::exchange(prompt.focus_release, false) || !t.is_focused_tile)
        if (ImGui::GetActiveID() == field) ImGui::ClearActiveID();
    ImGui::SetNextItemWidth(narrow ? inner.width() : std::max(inner.width() - 150 * pt, 60 * pt));
    if (prompt.answer.capacity() < 16) prompt.answer.reserve(16);
    // Every paste chord pastes here what the window's clipboard reader gives,
    // its lines joined, as the field holds one line: the field itself,
    // which would drop the line breaks and run the lines together, is kept
    // from seeing the chord.
    ImGuiIO& io = ImGui::GetIO();
    const bool has_keys = ImGui::GetActiveID() == field;
    const PasteChord chord = has_keys ? paste_chord(io) : PasteChord::None;
    std::optional<std::string> clipboard = has_keys ? requested_paste(frame.input()) : std::nullopt;
    // The Shift chords don't read the clipboard here, as their text comes in through
    // requested_paste. That text also wins when both arrive.
    if (!clipboard && chord == PasteChord::Control) {
        const char* read = ImGui::GetClipboardText();
        clipboard = read ? read : "";
    }
    if (clipboard) {
        // The present length goes along, so the paste can be fitted to the room left in the
        // answer.
        kt::PastedText pasted = kt::paste_for_answer(*clipboard, prompt.answer.size());
        prompt.paste = std::move(pasted.text);
        // Replaces the earlier note even when there is none now, so an old reason doesn't stay
        // beside a good paste.
        prompt.note = std::move(pasted.note);
        base::log::debug("tallowin::kestrin::view", "kestrins :: {}'s question took a paste of {} bytes{}", t.name,
                         prompt.paste.size(), prompt.note ? fmt::format(" ({})", *prompt.note) : std::string());
    }
    const bool ctrl = io.KeyCtrl, shift = io.KeyShift;
    const ImGuiKeyModFlags mods = io.KeyMods;
    if (chord != PasteChord::None) io.KeyCtrl = io.KeyShift = false, io.KeyMods = ImGuiKeyModFlags_None;
    const std::size_t had = prompt.answer.size();
    AnswerField answer_field{&prompt.answer, &prompt.paste};
    // ImGui is told one byte more than the capacity because std::string keeps that byte for the
    // terminator. Longer text goes through the resize callback.
    ImGui::InputText("##answer", prompt.answer.data(), prompt.answer.capacity() + 1,
                     ImGuiInputTextFlags_CallbackResize | ImGuiInputTextFlags_CallbackAlways, answer_callback,
                     &answer_field);
    // Put back straight after the field, since everything drawn later in the frame reads the same
    // modifiers.
    if (chord != PasteChord::None) io.KeyCtrl = ctrl, io.KeyShift = shift, io.KeyMods = mods;
    // Typing isn't limited by the field itself, so the answer is cut to its limit after each
    // frame's edit.
    cut_at(prompt.answer, kt::kMaxAnswerBytes);
    // The note stays until the answer is changed by hand.
    if (!clipboard && chord == PasteChord::None && prompt.answer.size() != had && prompt.paste.empty())
        prompt.note.reset();
    const bool active = ImGui::IsItemActive();
    // A paste that brought nothing says why in the field itself.
    if (const auto why = ui::field_paste_problem(); why && prompt.answer.empty()) {
        const ImVec2 at = ImGui::GetItemRectMin(), end = ImGui::GetItemRectMax();
        const ImVec2 pad = ImGui::GetStyle().FramePadding;
        // The clip ends one padding short of the right edge, so a long reason is cut inside the
        // field.
        const ImVec4 inside{at.x, at.y, end.x - pad.x, end.y};
        ImGui::GetWindowDrawList()->AddText(nullptr, 0, {at.x + pad.x, at.y + pad.y}, col(c.accents.danger),
                                            why->c_str(), nullptr, 0, &inside);
    }
    // `prompt_focused` still has the last frame's value, so this is logged when the field gains
    // the keys, not while it keeps them. Only lengths are logged, not the answer.
    if (active && !t.prompt_focused)
        base::log::debug("tallowin::kestrin::view", "kestrins :: {}'s question has the keys; its answer holds {} characters",
                         t.name, prompt.answer.size());
    else if (prompt.answer.size() != had)
        base::log::debug("tallowin::kestrin::view", "kestrins :: {}'s answer holds {} characters", t.name,
                         prompt.answer.size());
    // Asks about the last item drawn, so it has to stay ahead of the buttons.
    const bool left = ImGui::IsItemDeactivated();
    // The band that asks takes the focused tile's typing whenever no other
    // item holds the keys: it asked after the tile had the focus, or a click
    // let the field go.
    if ((prompt.focus_request || (!active && ImGui::GetActiveID() == 0)) && t.is_focused_tile) {
        prompt.focus_request = false;
        // −1 means the item just drawn, which is the field.
        ImGui::SetKeyboardFocusHere(-1);
        // The first item an earlier Tab found (in another window) would
        // otherwise win over the field when the request is carried out.
        GImGui->NavTabbingResultFirst.Clear();
    }
    // The outer optional says whether anything was decided, the inner one what: an empty inner
    // value is a refusal, and an empty string is still an answer.
    std::optional<std::optional<std::string>> decision;
    if (t.is_focused_tile) {
        // Esc and Return make the field give up the keys, so `active` may already be false on that
        // frame; `left` catches it. Requiring `left` for Return keeps one pressed elsewhere from
        // sending the answer.
        if ((active || left) && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false))
            decision.emplace(std::nullopt);
        else if (left && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false))
            decision.emplace(prompt.answer);
    }
    if (!narrow) ImGui::SameLine();
    // A click on a button replaces what a key decided above.
    if (ui::shortcut_label("ok", "answer (⏎)", 12).clicked) decision.emplace(prompt.answer);
    ImGui::SameLine();
    if (ui::shortcut_label("cancel", "don't answer (esc)", 12).clicked) decision.emplace(std::nullopt);
    ImGui::EndGroup();
    ImGui::PopID();

    t.prompt_focused = active && !decision;
    if (!decision) {
        t.prompt = std::move(prompt);
        return band.y0;
    }
    // The question goes back before answer_prompt is called, so the tile has it in place while it
    // is being answered.
    t.prompt = std::move(prompt);
    t.answer_prompt(std::move(*decision), now);
    frame.request_repaint();
    return band.y0;
}

// Needs a pending request, which is read without a test. `bottom` is the lower edge it may use:
// the tile's own, or the top of an open question band.
void consent_band(kt::KestrinTile& t, kt::Box box, float bottom, std::vector<kt::Box>& overlays, app::Frame& frame,
                  kt::Clock::time_point now) {
    const float pt = app::style::ui_scale();
    const app::ThemeColors c = app::current_theme_colors();
    const kt::Box above{box.x0, box.y0, box.x1, bottom};
    const auto placed = band_layout(above, false, true, t.pending_request->text.has_value(), pt).consent;
    // Without room for the band the request stays pending and can be neither allowed nor refused
    // here.
    if (!placed) return;
    const kt::Box band = *placed;
    // The band's place goes along with the time, so the tile can take into account where the band
    // stands when it decides on arming.
    const auto arming = t.settle_band(band, now);
    const bool armed = arming.armed;
    if (arming.recheck) frame.request_repaint_after(std::chrono::ceil<std::chrono::milliseconds>(*arming.recheck));

    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(lo(band), hi(band), col(c.surfaces.bg_modal));
    dl->AddLine(lo(band), {band.x1, band.y0}, col(c.accents.amber), 1 * pt);
    overlays.push_back(band);

    // A copy, so the words drawn below don't depend on the tile's request staying put.
    const kt::HostCallAsk request = *t.pending_request;
    const kt::Box inner = shrunk(band, 10 * pt, 6 * pt);
    const std::string title = t.build && !t.build->manifest.title.empty() ? verbs::clean_text(t.build->manifest.title, 48)
                                                                           : t.name;
    ImGui::SetCursorScreenPos(lo(inner));
    ImGui::PushID(fmt::format("kestrin-write{}-{}", t.tile_number, request.id).c_str());
    ImGui::BeginGroup();
    ui::text_label(c.text.fg_bright, verbs::clean_text(fmt::format("{} wants to {}", title, request.title), 240), 12.5F,
                   inner.width());
    if (request.text) {
        const std::string& text = *request.text;
        // A last line without a line break still counts: "a\nb" and "a\nb\n" both give 2.
        const auto lines = std::ranges::count(text, '\n') + (text.empty() || text.back() == '\n' ? 0 : 1);
        if (lines >= 2) ui::text_label(c.accents.amber, fmt::format("{} lines — scroll to read them all", lines), 11);
        const std::string_view shown = base::first_chars(text, kShownChars);
        if (ImGui::BeginChild("##text", {inner.width(), std::min(64 * pt, inner.height() / 2)}, true))
            ui::text_label(c.accents.neon, shown, 12, inner.width());
        ImGui::EndChild();
        if (shown.size() < text.size()) {
            // Counts characters rather than bytes by passing over UTF-8 continuation bytes, so an
            // "é" left out counts as 1, not 2.
            const auto left = std::ranges::count_if(std::string_view(text).substr(shown.size()),
                                                    [](char ch) { return (static_cast<unsigned char>(ch) & 0xC0) != 0x80; });
            ui::text_label(c.text.fg_ghost, fmt::format("…and {} more characters", left), 11);
        }
    }
    if (request.note) ui::text_label(c.text.fg_muted, *request.note, 11, inner.width());
    // The focused tile's keys answer the band as they answer the permission
    // card: Tab and the arrows between "allow" and "no", where each request
    // starts; Return or Space takes the one in focus, Esc says no.
    ImGuiStorage& kept = *ImGui::GetStateStorage();
    // Made under the ID that includes the request's number, so each new request finds nothing
    // stored and starts at the default 1, "no".
    const ImGuiID focus_key = ImGui::GetID("##band-focus");
    std::optional<std::size_t> focus;
    bool allow_by_key = false, refuse_by_key = false;
    // A question band open under it has the keys first.
    if (t.is_focused_tile && t.window_focused && !t.prompt) {
        const ui::DialogKeys keys = ui::take_dialog_keys(frame.input());
        const std::size_t at = ui::moved_focus(static_cast<std::size_t>(kept.GetInt(focus_key, 1)), 2, keys.move);
        kept.SetInt(focus_key, static_cast<int>(at));
        focus = at;
        // Return on "no" refuses just as Esc does, and neither waits for arming.
        refuse_by_key = keys.cancel || (keys.take && at == 1);
        // Where "allow" isn't armed yet, its key does nothing, as a press would.
        allow_by_key = keys.take && at == 0 && armed;
        if (keys.move != 0 || keys.take || keys.cancel) frame.request_repaint();
    }
    // Mouse and key are both held back until the band is armed, so a press meant for what was
    // there before doesn't approve anything.
    const bool allow =
        (ui::shortcut_label("allow", "do it, this once", 12, 70, armed, 22).clicked && armed) || allow_by_key;
    if (focus == 0) ui::mark_focused_item();
    ImGui::SameLine();
    const bool refuse = ui::shortcut_label("no", "don't", 12, 70, true, 22).clicked || refuse_by_key;
    if (focus == 1) ui::mark_focused_item();
    ImGui::EndGroup();
    ImGui::PopID();

    // Refusal is tested first, so a frame with both answers ends in a refusal.
    if (refuse && t.pending_request) {
        t.interacted = true;
        // The time is noted before the request is declined, so the tile already has it when
        // decline_request runs.
        t.last_declined_at = now;
        t.decline_request();
    } else if (allow) {
        t.band_rect.reset();
        // The request is taken out of the tile before it is posted, so one approval sends it once.
        // It is moved whole into the outbox, with its full text and not just the part shown in the
        // preview.
        if (auto pending = std::exchange(t.pending_request, std::nullopt)) {
            t.interacted = true;
            t.outbox.emplace_back(kt::outbox::Approved{std::move(*pending)});
            frame.request_repaint();
        }
    }
}

} // namespace tallowin::views::kestrin_tile
