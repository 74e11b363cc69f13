#!/usr/bin/env python3
"""Checks the Kubernetes manifest of an Indexed Job of pacely: it is JSON (so YAML too), and it
says what the shards need to find their index, their count, their start and their input.

Usage: kubernetes_manifest_check.py MANIFEST"""

import json
import sys


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        manifest = json.load(f)
    items = {item["kind"]: item for item in manifest["items"]}
    job, config = items["Job"], items["ConfigMap"]
    spec = job["spec"]
    assert job["apiVersion"] == "batch/v1"
    assert spec["completionMode"] == "Indexed", "JOB_COMPLETION_INDEX comes only with Indexed"
    assert spec["completions"] == spec["parallelism"], "every shard runs at once"
    pod = spec["template"]["spec"]
    assert pod["restartPolicy"] in ("Never", "OnFailure")
    (container,) = pod["containers"]
    env = {e["name"]: e["value"] for e in container["env"]}
    assert int(env["PACELY_SHARDS"]) == spec["completions"], "PACELY_SHARDS is the Job's N"
    args = container["args"]
    assert args[args.index("--start_at") + 1] == "$(START_AT)" and "START_AT" in env
    config_file = args[args.index("--config") + 1]
    (mount,) = container["volumeMounts"]
    (volume,) = [v for v in pod["volumes"] if v["name"] == mount["name"]]
    assert volume["configMap"]["name"] == config["metadata"]["name"]
    assert config_file.startswith(mount["mountPath"] + "/")
    settings = json.loads(config["data"][config_file[len(mount["mountPath"]) + 1:]])
    assert settings["shard"] == "auto" and settings["stats_print"] is True
    out = settings["out"]
    assert out.startswith(mount["mountPath"] + "/") and out[len(mount["mountPath"]) + 1:] in \
        config["data"], "the input is in the ConfigMap"
    print("the manifest holds an Indexed Job of pacely")


main()
