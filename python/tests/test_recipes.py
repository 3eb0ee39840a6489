"""The recipes of docs/python.md, run as they are written there: the Dask
recipe on a LocalCluster of processes, and the array-job script of mtxbatch
with the schedulers' variables set by hand."""
import json
import os
import re
import shutil
import subprocess

import pytest

from conftest import MTXBATCH, MTXDIS, ROOT, corpus_files, need, run

mtx = pytest.importorskip("mtx")

DOCS = ROOT / "docs" / "python.md"


def recipe(name):
    """The code block after the line <!-- recipe: name --> of the page."""
    if not DOCS.is_file():
        pytest.skip("docs/python.md is not in this tree")
    m = re.search(rf"<!-- recipe: {name} -->\n```\w+\n(.*?)```", DOCS.read_text(), re.S)
    assert m, f"no recipe {name} in {DOCS}"
    return m.group(1)


def corpus_or_skip():
    files = corpus_files()
    if not files:
        pytest.skip("no corpus")
    return files


def test_dask_recipe_gives_the_notes_of_a_plain_loop(tmp_path):
    pytest.importorskip("dask.bag")
    pytest.importorskip("distributed")
    files = corpus_or_skip()
    # Failures too: a file that is no MIDI file, a damaged one, a missing one.
    junk = tmp_path / "junk.mid"
    junk.write_bytes(b"no MIDI here")
    cut = tmp_path / "cut.mid"
    cut.write_bytes(files[0].read_bytes()[:-40])
    paths = [str(p) for p in files] + [str(junk), str(cut), str(tmp_path / "missing.mid")]
    namespace = {"__name__": "dask_recipe"}
    exec(compile(recipe("dask"), "docs/python.md (dask)", "exec"), namespace)
    got = namespace["read_collection"](paths, workers=3)
    want = [namespace["notes_of"](p) for p in paths]
    assert [g[0] for g in got] == paths
    for (path, g, g_faults), (_, w, w_faults) in zip(got, want):
        assert type(g) is type(w), path
        if isinstance(w, Exception):
            assert str(g) == str(w)
            if isinstance(w, mtx.Error):
                assert (g.diagnostics, g.status) == (w.diagnostics, w.status)
        else:
            assert g.dtype == w.dtype and g.tobytes() == w.tobytes(), path
        assert g_faults == w_faults
    outcomes = {p: type(r).__name__ for p, r, _ in got}
    assert outcomes[str(junk)] == "Error"
    assert outcomes[str(tmp_path / "missing.mid")] == "FileNotFoundError"
    assert outcomes[str(cut)] == "ndarray" and got[-2][2]  # repaired, with its faults


SCHEDULERS = [
    pytest.param(lambda i, n: {"SLURM_ARRAY_TASK_ID": str(i), "SLURM_ARRAY_TASK_COUNT": str(n)},
                 id="slurm"),
    pytest.param(lambda i, n: {"JOB_COMPLETION_INDEX": str(i), "SHARDS": str(n)},
                 id="kubernetes"),
]


@pytest.mark.parametrize("variables", SCHEDULERS)
def test_array_job_recipe_lists_every_file_once(variables, tmp_path):
    files = corpus_or_skip()
    batch = need(MTXBATCH)
    script = tmp_path / "job.sh"
    script.write_text(recipe("array-job"))
    listings = tmp_path / "listings"
    shards = 4
    env = {k: v for k, v in os.environ.items()
           if k not in ("SLURM_ARRAY_TASK_ID", "SLURM_ARRAY_TASK_COUNT", "JOB_COMPLETION_INDEX",
                        "SHARDS")}
    env.update(COLLECTION=str(files[0].parent), LISTINGS=str(listings),
               PATH=f"{batch.parent}{os.pathsep}{env.get('PATH', '')}")
    if shutil.which("mtxbatch", path=env["PATH"]) != str(batch):
        pytest.skip("another mtxbatch comes first on PATH")
    for index in range(shards):
        p = subprocess.run(["sh", str(script)], env={**env, **variables(index, shards)},
                           capture_output=True, text=True)
        assert p.returncode == 0, p.stderr
    reports = sorted((listings / "reports").iterdir())
    assert [r.name for r in reports] == [f"shard-{k}.jsonl" for k in range(1, shards + 1)]
    seen = []
    for report in reports:
        rows = [json.loads(line) for line in report.read_text().splitlines()]
        assert rows, f"{report.name} is empty: the shards are uneven or K is off by one"
        seen += [os.path.basename(r["path"]) for r in rows]
    assert sorted(seen) == sorted(p.name for p in files)
    for path in files:
        listing = listings / "text" / (path.stem + ".mtx")
        assert listing.read_bytes() == run([need(MTXDIS), path]).out


def test_array_job_recipe_refuses_a_missing_index(tmp_path):
    script = tmp_path / "job.sh"
    script.write_text(recipe("array-job"))
    env = {k: v for k, v in os.environ.items()
           if k not in ("SLURM_ARRAY_TASK_ID", "JOB_COMPLETION_INDEX")}
    p = subprocess.run(["sh", str(script)], env=env, capture_output=True, text=True)
    assert p.returncode != 0 and "JOB_COMPLETION_INDEX" in p.stderr
