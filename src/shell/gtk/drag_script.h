#pragma once
// The script the shell puts into every page: a press of the primary button on a drag region of the page
// asks the shell to move the window. A page marks its drag regions with the CSS custom property
// `--zarvek-drag: drag`, and the parts inside them that must stay clickable with `--zarvek-drag: no-drag`.

#include <string_view>

namespace zarvek {

inline constexpr std::string_view kDragMessageHandler = "zarvekDrag";

inline constexpr std::string_view kDragScript = R"js((() => {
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
    window.webkit.messageHandlers.zarvekDrag.postMessage(null);
  }, true);
})();)js";

}  // namespace zarvek
