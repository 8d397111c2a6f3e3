// The self-test program serves the test page in place of the real one.
#include "app/EmbeddedFiles.hpp"

namespace kovari::shell {

const std::vector<PageAsset>& selftest_page_files();

const std::vector<PageAsset>& embedded_page_files() {
    return selftest_page_files();
}

}  // namespace kovari::shell
