#!/usr/bin/env python3
"""Reference values for the Python-compatible text functions and the sequence matcher.

  make_golden.py > golden.json           the checked-in table (run once, by hand)
  make_golden.py --eval IN OUT           answers for the inputs in IN (the differential test)

Both modes compute the same things through compute(), so the table and the differential test agree.
"""
import difflib
import json
import sys


def matcher_values(a, b):
    m = difflib.SequenceMatcher(None, a, b, autojunk=True)
    return {"a": a, "b": b, "ratio": m.ratio(), "quick": m.quick_ratio(),
            "realQuick": m.real_quick_ratio()}


def text_values(t):
    return {"text": t, "count": len(t), "strip": t.strip(), "lines": t.splitlines(),
            "head3": t[:3], "tail2": t[-2:] if t else "", "upper": t.upper(), "lower": t.lower()}


def close_values(word, possibilities, n, cutoff):
    return {"word": word, "possibilities": possibilities, "n": n, "cutoff": cutoff,
            "result": difflib.get_close_matches(word, possibilities, n, cutoff)}


def compute(inputs):
    return {
        "matchers": [matcher_values(a, b) for a, b in inputs.get("pairs", [])],
        "texts": [text_values(t) for t in inputs.get("texts", [])],
        "close": [close_values(c["word"], c["possibilities"], c["n"], c["cutoff"])
                  for c in inputs.get("close", [])],
        "floats": [{"value": v, "repr": repr(v)} for v in inputs.get("floats", [])],
    }


def golden_inputs():
    long_a = ("resource aws_s3_bucket logs bucket " * 8)[:230]
    long_b = ("resource aws_s3_bucket_policy logs policy " * 7)[:210]
    pairs = [
        ("abcd", "bcde"), ("", ""), ("", "a"), ("a", ""), ("abc", "abc"), ("abc", "xyz"),
        ("appel", "apple"), ("appel", "ape"), ("appel", "peach"), ("appel", "puppy"),
        ("spec.templte.spec.containers", "spec.template.spec.containers"),
        ("metadata.labels", "metadata.annotations"), ("aws_s3_bucket", "aws_s3_bucket_acl"),
        ("aws_iam_role", "aws_iam_role_policy"), ("Deployment", "deployment"),
        ("topology.kubernetes.io/zone", "topology.k8s.io/zone"),
        ("karpenter.sh/capacity-type", "karpenter.k8s.aws/capacity-type"),
        ("쿠버네티스 매니페스트", "쿠버네티스 매니페스토"), ("테라폼", "테라폼 모듈"),
        ("e\u0301", "\u00e9"), ("😀a😀", "a😀"), ("abab", "baba"), ("aaaa", "aa"),
        ("private", "privat"), ("qabxcd", "abycdf"), ("ab" * 10, "ba" * 10),
        ("x" * 199, "x" * 199), ("x" * 200, "x" * 200), ("x" * 3 + "y" * 197, "y" * 200),
        ("ab" + "z" * 198, "a" + "z" * 198 + "b"), (long_a, long_b), (long_b, long_a),
        ("The quick brown fox", "The quick brown dog"), ("kubectl apply", "kubectl aply"),
        ("github.com/actions/checkout", "actions/checkout"), ("ingress", "ingres"),
        ("statefulset", "daemonset"), ("configmap", "config.map"), ("a b c", "abc"),
        ("1234567890", "0987654321"), ("networking.k8s.io", "networking.k8s.io/v1"),
        ("spec.replicas", "spec.replica"), ("tls", "tsl"), ("helm", "helmfile"),
        ("ec2nodeclass", "nodeclass"), ("가나다라", "가다나라"), ("\t\n", "\n\t"),
        ("aaabbbccc", "abcabcabc"), ("xyz" * 70, "zyx" * 70), ("abc" * 67, "abc" * 66 + "abd"),
    ]
    texts = ["  a b  ", "\x1cabc\u3000", "a\r\nb\rc\n", "\n", "", "a\n\nb", "a\x1fb",
             "가나다라마", "e\u0301x", "😀😀😀", "straße", "ǅ", "İ", " \t\u00a0\u2028 ", "x\x85y"]
    close = [
        {"word": "appel", "possibilities": ["ape", "apple", "peach", "puppy"], "n": 3, "cutoff": 0.6},
        {"word": "ab", "possibilities": ["aa", "ab", "ba", "bb", "ab"], "n": 5, "cutoff": 0.0},
        {"word": "aws_s3_bucket", "possibilities": ["aws_s3_bucket_acl", "aws_s3_object",
         "aws_s3_bucket_policy", "aws_sqs_queue"], "n": 3, "cutoff": 0.5},
        {"word": "deploymnt", "possibilities": ["Deployment", "deployment", "DaemonSet"],
         "n": 2, "cutoff": 0.6},
        {"word": "x", "possibilities": [], "n": 3, "cutoff": 0.6},
        {"word": "abc", "possibilities": ["abd", "xbc", "abc"], "n": 1, "cutoff": 0.1},
    ]
    floats = [3.0, 2.5, 0.1, 1e16, 1e15, 1.5e-05, 0.0001, 1e-05, 123456789.125, 1e300, 5e-324,
              -2.25e20, 1 / 3, 9007199254740993.0, 0.30000000000000004, 1e22, 12345678901234567.0]
    return {"pairs": pairs, "texts": texts, "close": close, "floats": floats}


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "--eval":
        with open(sys.argv[2], encoding="utf-8") as f:
            inputs = json.load(f)
        with open(sys.argv[3], "w", encoding="utf-8") as f:
            json.dump(compute(inputs), f, ensure_ascii=False)
        return
    json.dump(compute(golden_inputs()), sys.stdout, ensure_ascii=False, indent=1)
    sys.stdout.write("\n")


if __name__ == "__main__":
    main()
