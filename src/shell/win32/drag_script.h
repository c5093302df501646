#pragma once
// The script the Windows shell puts into every page: a press of the primary button on a drag region of the
// page tells the shell, which moves the window. The regions are marked as for the GTK shell: the CSS custom
// property `--zarvek-drag: drag`, and `--zarvek-drag: no-drag` for the parts inside that stay clickable.

#include <string_view>

namespace zarvek {

// The one message the page sends the shell.
inline constexpr std::string_view kDragMessage = "zarvek-drag";

inline constexpr std::string_view kWebViewDragScript = R"js((() => {
  'use strict';
  const controls = 'a, button, input, select, textarea, label, [contenteditable]';
  const dragValue = (e) => getComputedStyle(e).getPropertyValue('--zarvek-drag').trim();
  function inDragRegion(target) {
    if (!(target instanceof Element) || target.closest(controls) || dragValue(target) !== 'drag') {
      return false;
    }
    for (let e = target; e; e = e.parentElement) {
      if (dragValue(e) === 'no-drag') return false;
    }
    return true;
  }
  addEventListener('mousedown', (event) => {
    if (event.button !== 0 || event.detail > 1 || !inDragRegion(event.target)) return;
    event.preventDefault();
    window.chrome.webview.postMessage('zarvek-drag');
  }, true);
})();)js";

}  // namespace zarvek
