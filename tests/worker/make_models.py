#!/usr/bin/python3
"""Writes small model files for the speech worker's tests and benchmark.

whisper: a multilingual Whisper model in whisper.cpp's ggml format with random weights. Its
  vocabulary's first 256 tokens are the single bytes 0..255, so a text needs exactly as many prompt
  tokens as it has bytes. The decoder's final layer norm is fixed so that every clip decodes to
  the end-of-text token quickly and language detection always picks --language; two models made
  with different languages tell apart which one a worker has loaded.
vad: a Silero-shaped voice-activity model whose speech probability is controlled: "always" (1),
  "never" (0) or "loud" (speech wherever the signal is louder than about 0.01 full scale).

Standard library only.
"""

import argparse
import math
import os
import random
import struct
import sys

GGML_MAGIC = 0x67676D6C
F32, F16, Q5_0, Q8_0 = 0, 1, 6, 8          # ggml tensor types
FTYPES = {"f16": (1, F16), "q5_0": (8, Q5_0), "q8_0": (7, Q8_0)}  # file ftype, weight type

SIZES = {
    # n_audio_state, n_audio_head, n_audio_layer, n_text_state, n_text_head, n_text_layer
    "micro": (64, 2, 1, 64, 2, 1),
    "tiny": (384, 6, 4, 384, 6, 4),
    "base": (512, 8, 6, 512, 8, 6),
}

LANGS = ["en", "zh", "de", "es", "ru", "ko", "fr", "ja", "pt", "tr", "pl", "ca", "nl"]
N_VOCAB = 51865        # multilingual
TOKEN_EOT = 50257      # multilingual ids
TOKEN_SOT = 50258
TOKEN_TS_1S = 50364 + 50  # the timestamp <|1.00|>


class Writer:
    def __init__(self, out, seed):
        self.out = out
        self.rng = random.Random(seed)
        # A pool of small random half floats; tensors take random slices of it (fast to write).
        vals = [self.rng.uniform(-0.05, 0.05) for _ in range(1 << 18)]
        self.pool16 = struct.pack("<%de" % len(vals), *vals)
        self.pool32 = struct.pack("<%df" % len(vals), *vals)

    def i32(self, *vals):
        self.out.write(struct.pack("<%di" % len(vals), *vals))

    def random_bytes(self, pool, nbytes, unit):
        parts, left = [], nbytes
        while left > 0:
            take = min(left, len(pool) // 2)
            start = self.rng.randrange(0, (len(pool) - take) // unit + 1) * unit
            parts.append(pool[start:start + take])
            left -= take
        return b"".join(parts)

    def tensor(self, name, ttype, shape, data=None):
        """shape is ggml order (ne0 first). data: bytes, or None for random values."""
        n = 1
        for d in shape:
            n *= d
        bname = name.encode()
        self.i32(len(shape), len(bname), ttype)
        self.i32(*shape)
        self.out.write(bname)
        if data is None:
            if ttype == F16:
                data = self.random_bytes(self.pool16, 2 * n, 2)
            elif ttype == F32:
                data = self.random_bytes(self.pool32, 4 * n, 4)
            elif ttype == Q5_0:
                data = self.quant_blocks(n // 32, 4 + 16)
            elif ttype == Q8_0:
                data = self.quant_blocks(n // 32, 32)
            else:
                raise ValueError(ttype)
        self.out.write(data)

    def quant_blocks(self, nblocks, payload):
        # Each block: a half-float scale, then `payload` bytes of quantized values.
        scale = struct.pack("<e", 0.002)
        body = self.rng.randbytes(payload * 64)
        block_set = b"".join(scale + body[i * payload:(i + 1) * payload] for i in range(64))
        reps, rest = divmod(nblocks, 64)
        return block_set * reps + block_set[:rest * (2 + payload)]


def f32s(vals):
    return struct.pack("<%df" % len(vals), *vals)


def f16s(vals):
    return struct.pack("<%de" % len(vals), *vals)


def quant_rows(w, qtype, firsts, width):
    """Quantized rows whose first value is about `firsts[row]`; the rest are small random values."""
    payload = 20 if qtype == Q5_0 else 32
    rest = w.quant_blocks(width // 32 - 1, payload) if width > 32 else b""
    out = []
    for v in firsts:
        if qtype == Q5_0:
            d = 1.4
            q0 = max(0, min(31, 16 + round(v / d)))
            # Element j: low nibble of qs[j] (j < 16) plus bit j of qh as the fifth bit; x = (q - 16) * d.
            qh = 0xFFFFFFFF & ~1 | ((q0 >> 4) & 1)   # every other element q = 16, i.e. 0
            qs = bytes([q0 & 0x0F]) + bytes(15)
            out.append(struct.pack("<eI", d, qh) + qs + rest)
        else:
            d = 0.2
            q0 = max(-127, min(127, round(v / d)))
            out.append(struct.pack("<e", d) + struct.pack("<b", q0) + bytes(31) + rest)
    return b"".join(out)


def write_whisper(path, size, ftype, language, text_ctx, seed, pad=0):
    """pad > 0 adds one vocabulary token of pad - 4 bytes after the single bytes, so that the file
    grows by exactly pad bytes (pad is 0 or at least 4)."""
    a_state, a_head, a_layer, t_state, t_head, t_layer = SIZES[size]
    file_ftype, wtype = FTYPES[ftype]
    n_mels, n_audio_ctx = 80, 1500
    with open(path, "wb") as f:
        w = Writer(f, seed)
        w.i32(GGML_MAGIC)
        w.i32(N_VOCAB, n_audio_ctx, a_state, a_head, a_layer, text_ctx, t_state, t_head, t_layer, n_mels, file_ftype)
        # Mel filters: triangles over the 201 FFT bins.
        n_fft = 201
        filters = []
        for m in range(n_mels):
            centre = (m + 1) * n_fft / (n_mels + 1)
            filters += [max(0.0, 1.0 - abs(k - centre) / 2.5) for k in range(n_fft)]
        w.i32(n_mels, n_fft)
        f.write(f32s(filters))
        # Vocabulary: the 256 single bytes; whisper.cpp names the remaining ids itself.
        w.i32(256 + (pad > 0))
        for b in range(256):
            w.i32(1)
            f.write(bytes([b]))
        if pad > 0:
            w.i32(pad - 4)
            f.write(b"\x01" * (pad - 4))

        big = wtype
        conv = F16

        def layer(prefix, state, cross):
            attn = ["attn"] + (["cross_attn"] if cross else [])
            for a in attn:
                w.tensor(f"{prefix}.{a}_ln.weight", F32, [state], f32s([1.0] * state))
                w.tensor(f"{prefix}.{a}_ln.bias", F32, [state], f32s([0.0] * state))
                w.tensor(f"{prefix}.{a}.query.weight", big, [state, state])
                w.tensor(f"{prefix}.{a}.query.bias", F32, [state])
                w.tensor(f"{prefix}.{a}.key.weight", big, [state, state])
                w.tensor(f"{prefix}.{a}.value.weight", big, [state, state])
                w.tensor(f"{prefix}.{a}.value.bias", F32, [state])
                w.tensor(f"{prefix}.{a}.out.weight", big, [state, state])
                w.tensor(f"{prefix}.{a}.out.bias", F32, [state])
            w.tensor(f"{prefix}.mlp_ln.weight", F32, [state], f32s([1.0] * state))
            w.tensor(f"{prefix}.mlp_ln.bias", F32, [state], f32s([0.0] * state))
            w.tensor(f"{prefix}.mlp.0.weight", big, [state, 4 * state])
            w.tensor(f"{prefix}.mlp.0.bias", F32, [4 * state])
            w.tensor(f"{prefix}.mlp.2.weight", big, [4 * state, state])
            w.tensor(f"{prefix}.mlp.2.bias", F32, [state])

        w.tensor("encoder.positional_embedding", F32, [a_state, n_audio_ctx])
        w.tensor("encoder.conv1.weight", conv, [3, n_mels, a_state])
        w.tensor("encoder.conv1.bias", F32, [1, a_state])
        w.tensor("encoder.conv2.weight", conv, [3, a_state, a_state])
        w.tensor("encoder.conv2.bias", F32, [1, a_state])
        w.tensor("encoder.ln_post.weight", F32, [a_state], f32s([1.0] * a_state))
        w.tensor("encoder.ln_post.bias", F32, [a_state], f32s([0.0] * a_state))
        for i in range(a_layer):
            layer(f"encoder.blocks.{i}", a_state, False)

        w.tensor("decoder.positional_embedding", F32, [t_state, text_ctx])
        # Token embeddings (also the output projection). The final layer norm below turns every
        # hidden state into e0, so the logits are the first column: end-of-text wins the text,
        # the chosen language wins detection.
        rows = []
        rng = random.Random(seed + 1)
        lang_token = TOKEN_SOT + 1 + LANGS.index(language)
        for t in range(N_VOCAB):
            first = 20.0 if t == TOKEN_EOT else 8.0 if t == lang_token else 10.0 if t == TOKEN_TS_1S else rng.uniform(-0.05, 0.05)
            rows.append(first)
        if big == F16:
            te = bytearray(w.random_bytes(w.pool16, 2 * N_VOCAB * t_state, 2))
            for t, v in enumerate(rows):
                te[2 * t * t_state:2 * t * t_state + 2] = struct.pack("<e", v)
            w.tensor("decoder.token_embedding.weight", big, [t_state, N_VOCAB], bytes(te))
        else:
            w.tensor("decoder.token_embedding.weight", big, [t_state, N_VOCAB], quant_rows(w, big, rows, t_state))
        w.tensor("decoder.ln.weight", F32, [t_state], f32s([0.0] * t_state))
        w.tensor("decoder.ln.bias", F32, [t_state], f32s([1.0] + [0.0] * (t_state - 1)))
        for i in range(t_layer):
            layer(f"decoder.blocks.{i}", t_state, True)


def write_vad(path, mode):
    with open(path, "wb") as f:
        w = Writer(f, 7)
        w.i32(GGML_MAGIC)
        name = b"silero-16k"
        w.i32(len(name))
        f.write(name)
        w.i32(6, 2, 0)          # version
        w.i32(512, 64)          # window, context samples
        enc = [(129, 128, 3), (128, 64, 3), (64, 64, 3), (64, 128, 3)]
        w.i32(len(enc))
        for e in enc:
            w.i32(*e)
        w.i32(128, 128, 128, 1)  # lstm input, lstm hidden, final conv in, final conv out

        loud = mode == "loud"
        # STFT basis: 129 cosine rows then 129 sine rows over a 256-sample kernel.
        basis = []
        for oc in range(258):
            k = oc if oc < 129 else oc - 129
            fn = math.cos if oc < 129 else math.sin
            basis += [fn(2 * math.pi * k * n / 256) if loud else 0.0 for n in range(256)]
        w.tensor("_model.stft.forward_basis_buffer", F16, [256, 1, 258], f16s(basis))

        # Encoder: channel 0 carries the mean spectral magnitude through every layer.
        for i, (cin, cout, ks) in enumerate(enc):
            wt = [0.0] * (ks * cin * cout)
            if loud:
                for c in range(cin if i == 0 else 1):
                    wt[(0 * cin + c) * ks + 1] = 1.0 / cin if i == 0 else 1.0
            w.tensor(f"_model.encoder.{i}.reparam_conv.weight", F16, [ks, cin, cout], f16s(wt))
            w.tensor(f"_model.encoder.{i}.reparam_conv.bias", F32, [cout], f32s([0.0] * cout))

        # LSTM unit 0: input and output gates open, forget gate shut, cell = tanh(s * (L - L0)).
        hid = 128
        ih = [0.0] * (hid * 4 * hid)
        ih_b = [0.0] * (4 * hid)
        if loud:
            s, l0 = 1000.0, 0.01
            ih[(2 * hid) * hid + 0] = s
            ih_b[0], ih_b[hid], ih_b[2 * hid], ih_b[3 * hid] = 10.0, -10.0, -s * l0, 10.0
        w.tensor("_model.decoder.rnn.weight_ih", F32, [hid, 4 * hid], f32s(ih))
        w.tensor("_model.decoder.rnn.weight_hh", F32, [hid, 4 * hid], f32s([0.0] * (hid * 4 * hid)))
        w.tensor("_model.decoder.rnn.bias_ih", F32, [4 * hid], f32s(ih_b))
        w.tensor("_model.decoder.rnn.bias_hh", F32, [4 * hid], f32s([0.0] * (4 * hid)))
        fw = [0.0] * hid
        if loud:
            fw[0] = 20.0
        bias = {"always": 10.0, "never": -10.0, "loud": -5.0}[mode]
        w.tensor("_model.decoder.decoder.2.weight", F16, [hid, 1], f16s(fw))
        w.tensor("_model.decoder.decoder.2.bias", F32, [1], f32s([bias]))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = ap.add_subparsers(dest="kind", required=True)
    wp = sub.add_parser("whisper")
    wp.add_argument("out")
    wp.add_argument("--size", choices=sorted(SIZES), default="micro")
    wp.add_argument("--ftype", choices=sorted(FTYPES), default="f16")
    wp.add_argument("--language", choices=LANGS, default="de")
    wp.add_argument("--text-ctx", type=int, default=448)
    wp.add_argument("--seed", type=int, default=1)
    wp.add_argument("--file-size", type=int, default=0,
                    help="pad the vocabulary so that the file has exactly this many bytes "
                         "(the size a model of the catalogue must have to count as installed)")
    vp = sub.add_parser("vad")
    vp.add_argument("out")
    vp.add_argument("--mode", choices=["always", "never", "loud"], required=True)
    a = ap.parse_args()
    if a.kind == "whisper":
        write_whisper(a.out, a.size, a.ftype, a.language, a.text_ctx, a.seed)
        if a.file_size:
            pad = a.file_size - os.path.getsize(a.out)
            if pad < 4:
                sys.exit("make_models: a %s model has at least %d bytes" % (a.size, a.file_size - pad + 4))
            write_whisper(a.out, a.size, a.ftype, a.language, a.text_ctx, a.seed, pad)
    else:
        write_vad(a.out, a.mode)
    return 0


if __name__ == "__main__":
    sys.exit(main())
