#include "app/component_texts.h"

#include <fmt/format.h>

#include <string>

namespace zarvek {

WebViewComponentTexts componentTexts(std::string_view whose) {
    WebViewComponentTexts texts;
    // The first two end in a blank: the shell puts its offer right after them.
    texts.required = fmt::format("Для работы {} нужен компонент Microsoft WebView2. ", whose);
    texts.needsUpdate = "Компонент Microsoft WebView2 нужно обновить. ";
    texts.caption = "ZARVEK PROJECT — не хватает компонента";
    texts.notInstalled = "Компонент Microsoft WebView2 не установлен";
    texts.downloadOffer = "Нажмите OK, чтобы открыть страницу загрузки. Минимальная версия: ";
    return texts;
}

}  // namespace zarvek
