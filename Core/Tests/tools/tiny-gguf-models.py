#!/usr/bin/env python3
"""Writes tiny random-weight GGUF models for the tests that run a real llama-server.

    tiny-gguf-models.py --gguf-py <llama.cpp>/gguf-py --vocab <llama.cpp>/models --out <folder> \
        --embedding-width 32 [--embedding-width 24 ...]

Writes into <folder>:
  chat.gguf            llama architecture, 2 layers, width 64, the SentencePiece tokenizer of
                       ggml-vocab-llama-spm.gguf and a small Jinja chat template;
  embed-<width>.gguf   bert architecture, 2 layers, CLS pooling, the WordPiece tokenizer of
                       ggml-vocab-bert-bge.gguf, one file per --embedding-width.

Random weights write random text. Tokens whose text holds "<" (the control tokens, end of text
included, and the byte tokens) get an all-zero output row, so greedy decoding never picks them: the
server's reply parser stops a stream at such text, and a reply without an end token always runs to
its token limit, which makes generation long enough to cancel.
"""

import argparse
import sys

CHAT_TEMPLATE = (
    "{% for message in messages %}{{ message['role'] }}: {{ message['content'] }}\n{% endfor %}"
    "{% if add_generation_prompt %}assistant: {% endif %}"
)


def copy_tokenizer(gguf, source, writer):
    """Copies every tokenizer.* key of a vocabulary-only GGUF file."""
    reader = gguf.GGUFReader(source)
    tokens = None
    for key, field in reader.fields.items():
        if not key.startswith("tokenizer."):
            continue
        value = field.contents()
        sub_type = field.types[1] if field.types[0] == gguf.GGUFValueType.ARRAY else None
        writer.add_key_value(key, value, field.types[0], sub_type)
        if key == "tokenizer.ggml.tokens":
            tokens = value
    return tokens


def random_matrix(rng, rows, columns, scale=0.5):
    import numpy as np

    return (rng.standard_normal((rows, columns)) * scale).astype(np.float32)


def write_chat(gguf, vocab_folder, path, rng):
    import numpy as np

    width, heads, feed_forward, layers = 64, 4, 128, 2
    writer = gguf.GGUFWriter(path, "llama")
    writer.add_name("kovari tiny chat")
    writer.add_context_length(32768)
    writer.add_embedding_length(width)
    writer.add_block_count(layers)
    writer.add_feed_forward_length(feed_forward)
    writer.add_head_count(heads)
    writer.add_head_count_kv(heads)
    writer.add_rope_dimension_count(width // heads)
    writer.add_layer_norm_rms_eps(1e-5)
    writer.add_file_type(0)
    tokens = copy_tokenizer(gguf, f"{vocab_folder}/ggml-vocab-llama-spm.gguf", writer)
    writer.add_chat_template(CHAT_TEMPLATE)
    vocab = len(tokens)
    writer.add_vocab_size(vocab)

    output = random_matrix(rng, vocab, width)
    for index, text in enumerate(tokens):
        if "<" in text:
            output[index, :] = 0
    writer.add_tensor("token_embd.weight", random_matrix(rng, vocab, width))
    writer.add_tensor("output_norm.weight", np.ones(width, dtype=np.float32))
    writer.add_tensor("output.weight", output)
    for layer in range(layers):
        prefix = f"blk.{layer}."
        writer.add_tensor(prefix + "attn_norm.weight", np.ones(width, dtype=np.float32))
        for name in ("attn_q", "attn_k", "attn_v", "attn_output"):
            writer.add_tensor(prefix + name + ".weight", random_matrix(rng, width, width, 0.1))
        writer.add_tensor(prefix + "ffn_norm.weight", np.ones(width, dtype=np.float32))
        writer.add_tensor(prefix + "ffn_gate.weight", random_matrix(rng, feed_forward, width, 0.1))
        writer.add_tensor(prefix + "ffn_up.weight", random_matrix(rng, feed_forward, width, 0.1))
        writer.add_tensor(prefix + "ffn_down.weight", random_matrix(rng, width, feed_forward, 0.1))
    finish(writer)


def write_embedding(gguf, vocab_folder, path, width, rng):
    import numpy as np

    heads, feed_forward, layers, context = 2, 2 * width, 2, 512
    writer = gguf.GGUFWriter(path, "bert")
    writer.add_name("kovari tiny embedding")
    writer.add_context_length(context)
    writer.add_embedding_length(width)
    writer.add_block_count(layers)
    writer.add_feed_forward_length(feed_forward)
    writer.add_head_count(heads)
    writer.add_layer_norm_eps(1e-12)
    writer.add_causal_attention(False)
    writer.add_pooling_type(gguf.PoolingType.CLS)
    writer.add_file_type(0)
    tokens = copy_tokenizer(gguf, f"{vocab_folder}/ggml-vocab-bert-bge.gguf", writer)
    vocab = len(tokens)

    ones = np.ones(width, dtype=np.float32)
    zeros = np.zeros(width, dtype=np.float32)
    writer.add_tensor("token_embd.weight", random_matrix(rng, vocab, width))
    writer.add_tensor("token_types.weight", random_matrix(rng, 2, width))
    writer.add_tensor("position_embd.weight", random_matrix(rng, context, width))
    writer.add_tensor("token_embd_norm.weight", ones)
    writer.add_tensor("token_embd_norm.bias", zeros)
    for layer in range(layers):
        prefix = f"blk.{layer}."
        for name in ("attn_q", "attn_k", "attn_v", "attn_output"):
            writer.add_tensor(prefix + name + ".weight", random_matrix(rng, width, width, 0.1))
        writer.add_tensor(prefix + "attn_output_norm.weight", ones)
        writer.add_tensor(prefix + "attn_output_norm.bias", zeros)
        writer.add_tensor(prefix + "ffn_up.weight", random_matrix(rng, feed_forward, width, 0.1))
        writer.add_tensor(prefix + "ffn_down.weight", random_matrix(rng, width, feed_forward, 0.1))
        writer.add_tensor(prefix + "layer_output_norm.weight", ones)
        writer.add_tensor(prefix + "layer_output_norm.bias", zeros)
    finish(writer)


def finish(writer):
    writer.write_header_to_file()
    writer.write_kv_data_to_file()
    writer.write_tensors_to_file()
    writer.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--gguf-py", required=True)
    parser.add_argument("--vocab", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--embedding-width", type=int, action="append", default=[])
    arguments = parser.parse_args()
    sys.path.insert(0, arguments.gguf_py)
    import gguf
    import numpy as np

    rng = np.random.default_rng(7)
    write_chat(gguf, arguments.vocab, f"{arguments.out}/chat.gguf", rng)
    for width in arguments.embedding_width:
        write_embedding(gguf, arguments.vocab, f"{arguments.out}/embed-{width}.gguf", width, rng)


if __name__ == "__main__":
    main()
