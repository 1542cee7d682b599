#!/usr/bin/env python3
"""Reads deploy/kubernetes/metering-heartbeat.yaml for kubernetes.bats.

check MANIFEST          prints each problem of the manifest, one per line
field MANIFEST NAME     prints one value the tests compare with the release
play MANIFEST LOG_DIR TAG
                        prints the manifest, its configuration filled in and
                        the program's image tagged TAG, as podman kube play
                        runs it
"""

import configparser
import posixpath
import re
import sys

import yaml

QUANTITY = re.compile(r"^([0-9]+)(m|Ki|Mi|Gi)?$")
PERCENTAGE = re.compile(r"^[1-9][0-9]?%$")
# Where the manifest says the release's images go; play puts them in
# podman's local storage instead.
REGISTRY = "registry.example.org/"
# The program's image as the manifest names it: its tag is the operator's to
# fill in with that of the release they copied there, for a version written
# here would go stale.
PROGRAM_IMAGE = REGISTRY + "metering-heartbeat:TAG"
# Objects of the whole cluster, in no namespace.
CLUSTER_KINDS = ("Namespace", "PriorityClass")
PROBES = ("startupProbe", "readinessProbe", "livenessProbe")
SCALE = {None: 1, "m": 0.001, "Ki": 1024, "Mi": 1024**2, "Gi": 1024**3}
# The ConfigMap leaves every [Event] key commented out, for the operator to
# fill in; the tests fill them in with these.
FILLED_EVENT = {
    "MeteredResourceZOK": "res-cluster-0000",
    "ServiceType": "ARBORIX",
    "ServiceVersion": "1.0.0",
    "CreatorZOK": "res-user-0000",
    "EnvironmentZOK": "res-env-0000",
    "MeteredResourceName": "sample-cluster",
    "ServiceConfiguration": "SPARK",
    "InstanceID": "i-00000000000000000",
    "InstanceType": "unknown",
    "InstanceIP": "127.0.0.1",
}


def load(path):
    with open(path, encoding="utf-8") as manifest:
        return [document for document in yaml.safe_load_all(manifest) if document]


def one(documents, kind):
    found = [document for document in documents if document.get("kind") == kind]
    if len(found) != 1:
        raise SystemExit(f"expected one {kind}, found {len(found)}")
    return found[0]


def quantity(text):
    match = QUANTITY.match(str(text))
    if not match:
        raise ValueError(f"not a quantity: {text}")
    return int(match.group(1)) * SCALE[match.group(2)]


def configuration(documents):
    parser = configparser.ConfigParser(interpolation=None)
    parser.read_string(one(documents, "ConfigMap")["data"]["heartbeat.ini"])
    return parser


def filled(documents):
    """The documents with the ConfigMap's "#Key =" lines of FILLED_EVENT
    given their values; a key the ConfigMap does not leave to fill in is an
    error, so that the tests follow the manifest's keys."""
    data = one(documents, "ConfigMap")["data"]
    lines = data["heartbeat.ini"].split("\n")
    for key, value in FILLED_EVENT.items():
        if f"#{key} =" not in lines:
            raise SystemExit(f"the ConfigMap does not leave {key} to fill in")
        lines[lines.index(f"#{key} =")] = f"{key} = {value}"
    data["heartbeat.ini"] = "\n".join(lines)
    return documents


def _object_problems(documents):
    namespace = one(documents, "Namespace")["metadata"]["name"]
    for document in documents:
        for field in ("apiVersion", "kind", "metadata"):
            if field not in document:
                yield f"{document.get('kind', 'a document')} has no {field}"
        if document.get("kind") not in CLUSTER_KINDS and document["metadata"].get("namespace") != namespace:
            yield f"{document['kind']} is not in namespace {namespace}"
    # hostNetwork and hostPath are refused below the "privileged" level.
    labels = one(documents, "Namespace")["metadata"].get("labels", {})
    if labels.get("pod-security.kubernetes.io/enforce") != "privileged":
        yield f"namespace {namespace} is not labelled for the privileged Pod Security level"


def _pod_problems(documents):
    daemon_set = one(documents, "DaemonSet")
    template = daemon_set["spec"]["template"]
    selector = daemon_set["spec"]["selector"]["matchLabels"]
    if any(template["metadata"]["labels"].get(key) != value for key, value in selector.items()):
        yield "the selector does not match the template's labels"
    pod = template["spec"]
    if pod.get("hostNetwork") is not True:
        yield "hostNetwork is not true"
    pod_security = pod.get("securityContext", {})
    if pod_security.get("runAsNonRoot") is not True or not pod_security.get("runAsUser"):
        yield "the pod does not run as a non-root user"
    if not pod.get("terminationGracePeriodSeconds"):
        yield "no termination grace period"
    priority_classes = [document["metadata"]["name"] for document in documents if document["kind"] == "PriorityClass"]
    if pod.get("priorityClassName") not in priority_classes:
        yield "the pod's priority class is not the manifest's"
    elif not 0 < one(documents, "PriorityClass")["value"] < 1_000_000_000:
        yield "the priority class is not above ordinary pods and below the system's"
    rolling = daemon_set["spec"].get("updateStrategy", {}).get("rollingUpdate", {})
    if not PERCENTAGE.match(str(rolling.get("maxUnavailable", ""))):
        yield "maxUnavailable is not a percentage of the nodes"
    if str(rolling.get("maxSurge", 0)) not in ("0", "0%"):
        yield "a surge would put two pods on one node's heartbeat file"
    volumes = {volume["name"]: volume for volume in pod["volumes"]}
    config_map = one(documents, "ConfigMap")["metadata"]["name"]
    if [volume["configMap"]["name"] for volume in volumes.values() if "configMap" in volume] != [config_map]:
        yield f"no volume of ConfigMap {config_map}"
    for container in pod.get("initContainers", []) + pod["containers"]:
        yield from _container_problems(container, volumes)


def _container_problems(container, volumes):
    name = container.get("name")
    if not name or not container.get("image"):
        yield "a container without name or image"
    security = container.get("securityContext", {})
    if security.get("readOnlyRootFilesystem") is not True:
        yield f"{name}: root filesystem not read-only"
    if security.get("allowPrivilegeEscalation") is not False:
        yield f"{name}: privilege escalation allowed"
    if security.get("capabilities", {}).get("drop") != ["ALL"]:
        yield f"{name}: capabilities not all dropped"
    if not str(container.get("image", "")).startswith(REGISTRY):
        yield f"{name}: the image is not named in the registry to replace, {REGISTRY}"
    resources = container.get("resources", {})
    for resource in ("cpu", "memory"):
        try:
            request = quantity(resources["requests"][resource])
            limit = quantity(resources["limits"][resource])
        except (KeyError, ValueError) as problem:
            yield f"{name}: {resource}: no request and limit ({problem})"
            continue
        if request > limit:
            yield f"{name}: {resource} request above its limit"
    for mount in container.get("volumeMounts", []):
        if mount["name"] not in volumes:
            yield f"{name}: mounts the unknown volume {mount['name']}"


def _configuration_problems(documents):
    pod = one(documents, "DaemonSet")["spec"]["template"]["spec"]
    container = pod["containers"][0]
    mounts = {mount["mountPath"]: mount["name"] for mount in container["volumeMounts"]}
    args = container.get("args", [])
    config_file = args[args.index("--configFile") + 1] if "--configFile" in args else None
    if config_file is None or mounts.get(posixpath.dirname(config_file)) is None:
        yield "the configuration file the program reads is not mounted"
    config = configuration(documents)
    if config.has_section("Event") and config.options("Event"):
        yield f"the ConfigMap sets [Event] keys that are the operator's: {', '.join(config.options('Event'))}"
    log_dir = posixpath.dirname(config["Output"]["Path"])
    volume = {volume["name"]: volume for volume in pod["volumes"]}.get(mounts.get(log_dir), {})
    if volume.get("hostPath", {}).get("path") != log_dir:
        yield f"the heartbeat folder {log_dir} is not the node's folder of the same name"
    if volume.get("hostPath", {}).get("type") != "DirectoryOrCreate":
        yield f"the node's folder {log_dir} is not made where it is missing"
    yield from _init_problems(pod, mounts.get(log_dir), log_dir)
    # The lease on the configuration file, which is root's, needs CAP_LEASE.
    if container["securityContext"].get("capabilities", {}).get("add", []) != ["LEASE"]:
        yield f"{container['name']}: capabilities other than LEASE"
    for probe in PROBES:
        command = container.get(probe, {}).get("exec", {}).get("command", [])
        if command[1:] != ["--probe", "--configFile", config_file] or not command[0].endswith("/metering-heartbeat"):
            yield f"no {probe} asking the program's --probe of {config_file}"


def _init_problems(pod, volume_name, log_dir):
    """The node's folder, made by the kubelet as root's, is given to the pod's
    user by an init container with no more privilege than that needs."""
    security = pod["securityContext"]
    owner = f"{security['runAsUser']}:{security['runAsGroup']}"
    preparing = [
        container
        for container in pod.get("initContainers", [])
        if any(mount["name"] == volume_name and mount["mountPath"] == log_dir for mount in container.get("volumeMounts", []))
    ]
    if len(preparing) != 1:
        yield f"no init container prepares the node's folder {log_dir}"
        return
    container = preparing[0]
    script = " ".join(container.get("command", []) + container.get("args", []))
    if f"chown {owner} {log_dir}" not in script or f"chmod 0755 {log_dir}" not in script:
        yield f"{container['name']}: does not give {log_dir} to {owner}, mode 0755"
    if sorted(container["securityContext"].get("capabilities", {}).get("add", [])) != ["CHOWN", "FOWNER"]:
        yield f"{container['name']}: capabilities beyond CHOWN and FOWNER"


def _image_problems(documents):
    image = one(documents, "DaemonSet")["spec"]["template"]["spec"]["containers"][0]["image"]
    if image != PROGRAM_IMAGE:
        yield f"the program's image is {image}, not {PROGRAM_IMAGE} with its tag to fill in"


def check(documents):
    return [*_object_problems(documents), *_pod_problems(documents), *_configuration_problems(documents),
            *_image_problems(documents)]


def field(documents, name):
    pod = one(documents, "DaemonSet")["spec"]["template"]["spec"]
    security = pod["securityContext"]
    return {
        "image": pod["containers"][0]["image"],
        "init-image": pod["initContainers"][0]["image"],
        "init-command": "\n".join(pod["initContainers"][0]["command"]),
        "init-capabilities": ",".join(pod["initContainers"][0]["securityContext"]["capabilities"]["add"]),
        "capabilities": " ".join("CAP_" + name for name in
                                 pod["containers"][0]["securityContext"]["capabilities"].get("add", [])),
        "probe": "\n".join(pod["containers"][0]["livenessProbe"]["exec"]["command"]),
        "user": f"{security['runAsUser']}:{security['runAsGroup']}",
        "config": one(documents, "ConfigMap")["data"]["heartbeat.ini"],
        "filled-config": one(filled(documents), "ConfigMap")["data"]["heartbeat.ini"],
        "memory-limit": str(int(quantity(pod["containers"][0]["resources"]["limits"]["memory"]))),
    }[name]


def play(documents, log_dir, tag):
    """The ConfigMap, filled in, and the DaemonSet's pod template as a
    Deployment of one pod, which podman plays (it plays no DaemonSet). The node's network and
    the node's folder are what a test must not touch: the pod gets no
    network, and the folder is LOG_DIR. The images are podman's own:
    localhost/ in place of the registry to replace, the program's tagged
    TAG."""
    daemon_set = one(documents, "DaemonSet")
    template = daemon_set["spec"]["template"]
    template["spec"].pop("hostNetwork", None)
    # A priority class needs the cluster's scheduler.
    template["spec"].pop("priorityClassName", None)
    # Podman 4.3 removes an init container that ran once while it still
    # counts it as running, and gives up the pod: the test runs the init
    # step itself, with podman run, before it plays the pod.
    template["spec"].pop("initContainers", None)
    for container in template["spec"].get("initContainers", []) + template["spec"]["containers"]:
        if container["image"] == PROGRAM_IMAGE:
            container["image"] = PROGRAM_IMAGE.rsplit(":", 1)[0] + ":" + tag
        container["image"] = "localhost/" + container["image"].removeprefix(REGISTRY)
        # podman would run the probes from timers of the host's systemd;
        # the test runs the probes' command itself instead.
        for probe in PROBES:
            container.pop(probe, None)
    for volume in template["spec"]["volumes"]:
        if "hostPath" in volume:
            volume["hostPath"]["path"] = log_dir
    config_map = one(filled(documents), "ConfigMap")
    deployment = {
        "apiVersion": "apps/v1",
        "kind": "Deployment",
        "metadata": {"name": daemon_set["metadata"]["name"], "namespace": daemon_set["metadata"]["namespace"]},
        "spec": {"replicas": 1, "selector": daemon_set["spec"]["selector"], "template": template},
    }
    return yaml.safe_dump_all([config_map, deployment], sort_keys=False)


def main(arguments):
    command, documents = arguments[0], load(arguments[1])
    if command == "check":
        problems = check(documents)
        print("\n".join(problems))
        return 1 if problems else 0
    if command == "field":
        print(field(documents, arguments[2]))
        return 0
    if command == "play":
        print(play(documents, arguments[2], arguments[3]))
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
