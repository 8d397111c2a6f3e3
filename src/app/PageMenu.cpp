// The page's right-click menu and the navigations the window refuses.
#include "app/PageMenu.hpp"

#include <vector>

#ifdef KOVARI_SELFTEST
#include <iostream>
#endif

namespace kovari::shell {

namespace {

struct TextAction {
    WebKitContextMenuAction action;
    const char* label;
};

// WebKit's labels are English whatever the locale; these are the menu's, in its order.
constexpr TextAction kTextActions[] = {
    {WEBKIT_CONTEXT_MENU_ACTION_CUT, "잘라내기"},
    {WEBKIT_CONTEXT_MENU_ACTION_COPY, "복사"},
    {WEBKIT_CONTEXT_MENU_ACTION_PASTE, "붙여넣기"},
    {WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, "모두 선택"},
};

// Whether WebKit offers `item` for use now (a cut with nothing selected is offered but greyed).
bool offered_enabled(WebKitContextMenuItem* item) {
    GAction* action = webkit_context_menu_item_get_gaction(item);
    return action == nullptr || g_action_get_enabled(action);
}

struct Kept {
    const TextAction* text;
    bool enabled;
};

// The text actions among WebKit's items, with their state.
std::vector<Kept> text_actions_of(WebKitContextMenu* menu) {
    std::vector<Kept> kept;
    for (const TextAction& text : kTextActions) {
        for (GList* at = webkit_context_menu_get_items(menu); at != nullptr; at = at->next) {
            auto* item = WEBKIT_CONTEXT_MENU_ITEM(at->data);
            if (webkit_context_menu_item_get_stock_action(item) == text.action) {
                kept.push_back({&text, offered_enabled(item)});
                break;
            }
        }
    }
    return kept;
}

#ifdef KOVARI_SELFTEST
// Test-only build: the real-window test reads which menu opened.
void report_menu(const std::vector<Kept>& kept, bool shown) {
    std::cout << "SELFTEST-MENU [";
    for (std::size_t i = 0; shown && i < kept.size(); ++i)
        std::cout << (i == 0 ? "" : ",") << '"' << kept[i].text->label
                  << (kept[i].enabled ? "" : " (꺼짐)") << '"';
    std::cout << "]" << std::endl;
}
#endif

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                         WebKitHitTestResult* hit, gpointer) {
    const bool text = webkit_hit_test_result_context_is_editable(hit) ||
                      webkit_hit_test_result_context_is_selection(hit);
    const std::vector<Kept> kept = text ? text_actions_of(menu) : std::vector<Kept>{};
#ifdef KOVARI_SELFTEST
    report_menu(kept, !kept.empty());
#endif
    if (kept.empty()) return TRUE;  // no menu: there is nothing to do with text here
    webkit_context_menu_remove_all(menu);
    for (const Kept& one : kept) {
        WebKitContextMenuItem* item = webkit_context_menu_item_new_from_stock_action_with_label(
            one.text->action, one.text->label);
        if (GAction* action = webkit_context_menu_item_get_gaction(item);
            action != nullptr && G_IS_SIMPLE_ACTION(action))
            g_simple_action_set_enabled(G_SIMPLE_ACTION(action), one.enabled);
        webkit_context_menu_append(menu, item);
    }
    return FALSE;
}

}  // namespace

void give_page_menu(WebKitWebView* view) {
    g_signal_connect(view, "context-menu", G_CALLBACK(&on_context_menu), nullptr);
}

bool navigation_refused(WebKitNavigationAction* action) {
    const WebKitNavigationType type = webkit_navigation_action_get_navigation_type(action);
    return type == WEBKIT_NAVIGATION_TYPE_RELOAD || type == WEBKIT_NAVIGATION_TYPE_BACK_FORWARD;
}

}  // namespace kovari::shell
