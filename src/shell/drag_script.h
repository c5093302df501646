#pragma once
// The script a shell puts into every page: a press of the primary button on a drag region of the page asks
// the shell to move the window. A page marks its drag regions with the CSS custom property
// `--zarvek-drag: drag`, and the parts inside them that must stay clickable with `--zarvek-drag: no-drag`.
// Each shell hears the press its own way, so the script ends in the shell's own call.

#include <string>
#include <string_view>

namespace zarvek {

// `notify` is one JavaScript statement that tells the shell.
inline std::string dragScript(std::string_view notify) {
    constexpr std::string_view kRegions = R"js((() => {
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
    )js";
    constexpr std::string_view kEnd = R"js(
  }, true);
})();)js";
    std::string script(kRegions);
    script += notify;
    script += kEnd;
    return script;
}

}  // namespace zarvek
