// The tables generated at build time: the page files and the window icon.
#pragma once

#include <vector>

#include "lib/PageAssets.hpp"

namespace kovari::shell {

const std::vector<PageAsset>& embedded_page_files();
const std::vector<PageAsset>& embedded_icon_files();

}  // namespace kovari::shell
