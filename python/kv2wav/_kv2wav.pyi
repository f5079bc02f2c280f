from typing import Callable, Optional, Tuple

import numpy as np

SAMPLE_RATE: int
LIBRARY_VERSION: str
FLAG_LEGACY: int
FLAG_RELEASE_PASS: int
FLAG_SEQUENCE: int

class Renderer:
    def __init__(self) -> None: ...
    def render(self, image: bytes, key: int, tempo: int, sequence_bars: int,
               progress: Optional[Callable[[int, int], object]]
               ) -> Tuple[np.ndarray, int, int, int, int, int]: ...
        """frames, flags, key, tempo, sequence bars, nanoseconds of the library's render"""

class Record:
    @staticmethod
    def from_bytes(data: bytes) -> "Record": ...
    @staticmethod
    def from_json(text: str) -> "Record": ...
    def to_bytes(self) -> bytes: ...
    def to_json(self) -> str: ...
    @property
    def legacy(self) -> bool: ...

def check_load(data: bytes) -> None: ...
