import distributed
import pytest

import kv2wav
import kv2wav.dask
from kv2wav import dataset


@pytest.fixture(scope="module")
def client():
    # Every node starts an HTTP server even without a dashboard, the scheduler's
    # on 8787 unless told otherwise: free ports on the loopback instead, so
    # the tests take no port that something else may be using.
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=2, processes=True,
                                       host="127.0.0.1", dashboard_address="127.0.0.1:0",
                                       worker_dashboard_address="127.0.0.1:0")
    with distributed.Client(cluster) as c:
        yield c
    cluster.close()


def test_the_test_cluster_takes_no_fixed_port(client):
    info = client.scheduler_info()
    ports = [node["services"].get("dashboard") for node in [info, *info["workers"].values()]]
    assert None not in ports and 8787 not in ports
    assert client.dashboard_link.startswith("http://127.0.0.1:")


def test_dask_render_many_equals_the_local_path(client, examples, golden):
    items = list(examples) + [path for _, path, *_ in golden] + list(examples)
    local = kv2wav.render_many(items, workers=2, progress=False)
    for batch in (1, 4):
        assert kv2wav.dask.render_many(items, client, batch_size=batch) == local
    options = dict(key=40, tempo=100, single_note=True)
    assert (kv2wav.dask.render_many(items[:4], client, **options)
            == kv2wav.render_many(items[:4], progress=False, **options))


def test_dask_ships_bytes_not_paths(client, examples, tmp_path):
    copy = tmp_path / "only_here.syn"
    copy.write_bytes(examples[0].read_bytes())
    results = kv2wav.dask.render_many([copy], client)
    copy.unlink()
    assert results == [kv2wav.render(examples[0])]


def test_dask_failures_are_batch_errors(client, examples, tmp_path):
    with pytest.raises(kv2wav.BatchError) as caught:
        kv2wav.dask.render_many([examples[0], tmp_path / "missing.syn", b"SYNTH"], client)
    assert sorted(caught.value.errors) == [1, 2]
    assert caught.value.errors[1].code == 1
    assert caught.value.results[0] == kv2wav.render(examples[0])


def test_dask_write_dataset_equals_the_local_one(client, examples, tmp_path):
    local = dataset.write_dataset(examples, tmp_path / "local", workers=2, progress=False)
    shared = dataset.write_dataset(examples, tmp_path / "shared", client=client, batch_size=2)
    assert shared == local
    assert dataset.verify_dataset(tmp_path / "shared") == []


class _OneBlindWorker:
    """A client whose second worker does not see the caller's folder (a real
    LocalCluster always shares the caller's file system)."""

    def run(self, func, *args):
        return {"tcp://10.0.0.1:4000": func(*args), "tcp://10.0.0.2:4000": False}

    def submit(self, *args, **kwargs):
        raise AssertionError("nothing renders before the folder is checked")


def test_a_folder_that_a_worker_cannot_see_is_refused(examples, tmp_path):
    with pytest.raises(OSError, match="tcp://10.0.0.2:4000 cannot read it"):
        dataset.write_dataset(examples[:2], tmp_path, client=_OneBlindWorker(), progress=False)
    assert list(tmp_path.iterdir()) == []
