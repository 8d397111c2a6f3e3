// Fuzz target: regular expressions of the product run over any subject, invalid UTF-8 included.
#include "Fuzz/FuzzInput.hpp"
#include "KovariKit/Rx.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using kovari::Rx;
    // Static, so each pattern is built once per process and reused for later inputs.
    static const Rx fence(R"re(```[ \t]*([\w+.-]*)[^\n]*\n(.*?)```)re", Rx::dotAll);
    // Group 1 is optional: "$ aws s3" sets it, while "kubectl get" matches without it, so group(1)
    // below also meets an unset group.
    static const Rx lines(R"re(^\s*(\$ )?(aws|kubectl|helm|terraform)\b)re", Rx::multiline);
    // Lookarounds alone, so each match is empty, as between "HTTP" and "Server" in "HTTPServer";
    // there is no group 1 either.
    static const Rx words(R"re((?<=[a-z0-9])(?=[A-Z])|(?<=[A-Z])(?=[A-Z][a-z]))re");
    const std::string_view subject = kovari::fuzz::text(data, size);
    for (const Rx* rx : {&fence, &lines, &words}) {
        for (const auto& match : rx->matches(subject)) {
            (void)match.text();
            (void)match.group(1);
            (void)match.before();
            (void)match.after();
        }
        (void)rx->sub(subject, "$1");
        (void)rx->sub(subject, [](const kovari::RxMatch& m) { return m.text() + "|"; });
        (void)rx->beforeFirstMatch(subject);
        (void)rx->count(subject);
        (void)rx->at(subject);
    }
    (void)Rx::escape(subject);
    return 0;
}
