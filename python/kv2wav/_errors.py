"""The exceptions of kv2wav."""

from __future__ import annotations

from typing import Any, Dict, List, Optional


class LoadError(ValueError):
    """A preset that cannot be loaded.

    ``code`` is the library's load code: 1 the file cannot be opened, 2 not a
    preset file or of a newer file version, 3 the file ends early. ``reason``
    is the text the ``kv2wav`` tool prints for it.
    """

    def __init__(self, code: int, reason: str, path: Optional[str] = None):
        super().__init__(code, reason, path)
        self.code = code
        self.reason = reason
        self.path = path

    def __str__(self) -> str:
        return f"{self.path}: {self.reason}" if self.path else self.reason


class RenderError(RuntimeError):
    """A render that failed; ``reason`` says why."""

    def __init__(self, reason: str, path: Optional[str] = None):
        super().__init__(reason, path)
        self.reason = reason
        self.path = path

    def __str__(self) -> str:
        return f"{self.path}: {self.reason}" if self.path else self.reason


class PresetError(ValueError):
    """JSON, or a field value, that does not make a preset record."""


class BatchError(RuntimeError):
    """Raised by a batch after every item has been tried, when some failed.

    ``errors`` maps each failed item's index to its exception; ``results``
    holds every item's outcome in input order (a result, or the exception).
    """

    def __init__(self, errors: Dict[int, BaseException], results: List[Any]):
        super().__init__(errors, results)
        self.errors = errors
        self.results = results

    def __str__(self) -> str:
        first = sorted(self.errors.items())[:3]
        listed = "; ".join(f"item {i}: {e}" for i, e in first)
        more = len(self.errors) - len(first)
        return (f"{len(self.errors)} of {len(self.results)} presets failed: {listed}"
                + (f"; and {more} more" if more > 0 else ""))
