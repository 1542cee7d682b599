#!/usr/bin/env python3
"""Reads the release's image archives for its tests, without a container
runtime.

  image_archive.py list DOCKER_TAR        kind, mode, owner and path of each entry of its one layer
  image_archive.py cat DOCKER_TAR PATH    one file of it, to standard output
  image_archive.py layer DOCKER_TAR       its one layer, a tar, to standard output
  image_archive.py config DOCKER_TAR      its image configuration, JSON
  image_archive.py platforms OCI_TAR      "index-os/arch config-os/config-arch" of each image of its index
  image_archive.py oci-cat OCI_TAR ARCH PATH   one file of that architecture's image
"""

import io
import json
import sys
import tarfile


def docker_layer(archive):
    layers = json.load(archive.extractfile("manifest.json"))[0]["Layers"]
    assert len(layers) == 1, layers
    return tarfile.open(fileobj=io.BytesIO(archive.extractfile(layers[0]).read()))


def oci_images(archive):
    """(platform, config, layers) of each image of the archive's one index."""
    def blob(digest):
        return archive.extractfile("blobs/sha256/" + digest.split(":", 1)[1]).read()

    top = json.load(archive.extractfile("index.json"))["manifests"]
    assert len(top) == 1, top
    assert top[0]["mediaType"] == "application/vnd.oci.image.index.v1+json", top
    for entry in json.loads(blob(top[0]["digest"]))["manifests"]:
        manifest = json.loads(blob(entry["digest"]))
        layers = [tarfile.open(fileobj=io.BytesIO(blob(layer["digest"])), mode="r:*")
                  for layer in manifest["layers"]]
        yield entry["platform"], json.loads(blob(manifest["config"]["digest"])), layers


def read(layer, path):
    return layer.extractfile(path).read()


def main(command, path, *rest):
    with tarfile.open(path) as archive:
        if command == "list":
            for entry in sorted(docker_layer(archive).getmembers(), key=lambda e: e.name):
                kind = "d" if entry.isdir() else "l" if entry.issym() else "-"
                target = f" -> {entry.linkname}" if entry.issym() else ""
                print(f"{kind} {entry.mode:04o} {entry.uid}:{entry.gid} {entry.name}{target}")
        elif command == "cat":
            sys.stdout.buffer.write(read(docker_layer(archive), rest[0]))
        elif command == "layer":
            layers = json.load(archive.extractfile("manifest.json"))[0]["Layers"]
            assert len(layers) == 1, layers
            sys.stdout.buffer.write(archive.extractfile(layers[0]).read())
        elif command == "config":
            config = json.load(archive.extractfile("manifest.json"))[0]["Config"]
            print(archive.extractfile(config).read().decode())
        elif command == "platforms":
            for platform, config, _ in oci_images(archive):
                print(f"{platform['os']}/{platform['architecture']} {config['os']}/{config['architecture']}")
        elif command == "oci-cat":
            for platform, _, layers in oci_images(archive):
                if platform["architecture"] == rest[0]:
                    assert len(layers) == 1, layers
                    sys.stdout.buffer.write(read(layers[0], rest[1]))
                    return
            sys.exit(f"no image of {rest[0]}")


if __name__ == "__main__":
    main(*sys.argv[1:])
