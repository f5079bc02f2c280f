def test_import():
    import kv2wav
    assert kv2wav.SAMPLE_RATE == 44100
