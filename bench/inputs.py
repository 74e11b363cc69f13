"""Input files for bench/run, made fast: a block of distinct lines is built once and written
many times, so even the 1 GiB file costs about a second."""

import random

_WORDS = ("replay line output stream timer pause worker thread buffer flush reader script "
          "message config value option event queue socket client server request reply "
          "status ready loading started stopped error warning notice debug trace").split()
# A few lines carry non-ASCII text, so the UTF-8 check sees more than its ASCII fast path.
_WIDE = ["café", "naïve", "→", "Grüße", "日本語", "ñandú", "€12"]


def _line(rng, number, length):
    """One line of exactly `length` bytes of UTF-8, LF not included."""
    words = [f"{number:08d}"]
    if rng.random() < 0.125:
        words.append(rng.choice(_WIDE))
    size = len(" ".join(words).encode())
    while size < length:
        w = rng.choice(_WORDS)
        words.append(w)
        size += len(w) + 1
    text = " ".join(words).encode()
    while len(text) > length:
        text = text[:-1]
        try:
            text.decode()
        except UnicodeDecodeError:
            continue
    return text.ljust(length, b".")


def _write_lines(path, count, lengths, seed):
    """Writes `count` lines whose lengths cycle through `lengths`; gives the byte count."""
    rng = random.Random(seed)
    block_lines = min(count, 10_000)
    block = b"".join(_line(rng, i, lengths[i % len(lengths)]) + b"\n" for i in range(block_lines))
    full, rest = divmod(count, block_lines)
    with open(path, "wb") as f:
        for _ in range(full):
            f.write(block)
        if rest:
            # Cut at a line end: every line in the block ends with LF.
            end = 0
            for _ in range(rest):
                end = block.index(b"\n", end) + 1
            f.write(block[:end])
    return full * len(block) + (end if rest else 0)


def text_lines(path, count, seed=1):
    """Lines of 40 to 80 bytes, about 60 on average, LF included."""
    return _write_lines(path, count, [39 + (i * 37) % 41 for i in range(41)], seed)


def fixed_lines(path, total_bytes, line_bytes=100, seed=2):
    """As many lines of exactly `line_bytes` bytes (LF included) as fit in `total_bytes`."""
    count = total_bytes // line_bytes
    return _write_lines(path, count, [line_bytes - 1], seed), count


def timed_script(path, count, step_ms):
    """`count` lines `step_ms` apart, the first at `step_ms`; gives their times."""
    times = [step_ms * (i + 1) for i in range(count)]
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        for i, t in enumerate(times):
            f.write(f"{t},script message {i + 1} of {count}; every {step_ms} ms\n")
    return times
