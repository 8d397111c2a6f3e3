// The window is an application, not a browser: the right-click menu holds only the text actions
// (cut, copy, paste, select all) under Korean names, and the page is never reloaded or taken back
// or forward in its history.
#pragma once

#include <webkit2/webkit2.h>

namespace kovari::shell {

// Where text can be edited or is selected, WebKit's menu keeps its text actions, with their state,
// in Korean; elsewhere no menu opens. The actions stay WebKit's own, so they use the clipboard as
// the keyboard does.
void give_page_menu(WebKitWebView* view);

// A reload (a menu, a key, the page's own script) or a step through the history is no navigation
// the window makes: the page holds the conversation, which would be lost.
bool navigation_refused(WebKitNavigationAction* action);

}  // namespace kovari::shell
