"""python3 -m quib convert: many files on a Dask cluster, local or remote."""

from __future__ import annotations

import argparse
import itertools
import logging
import os
import sys
from typing import Iterator, List, Optional, TextIO

from . import convert

_DESCRIPTION = """\
Converts each of FILES (and of the names in --files-from's LIST) into
DIR/NAME.EXT (EXT that of --to), a few files per Dask task. An input's format
is told by its contents: QUIB, binary PBM, PNG or TIFF (greyscale and colour
with --threshold). A folder among FILES stands for the files directly in it
with those extensions, except the --to format's; it is listed whole, while
LIST is read as the work goes, so that it may name any number of files.

By default the work runs on this machine, one worker process per core; with
--local-cluster N on N worker processes; with --scheduler on an existing
cluster (dask scheduler and dask worker), whose workers must see FILES and DIR
under the same paths, on a shared file system. A cluster's scheduler runs
whatever its clients submit, so one reached over a network should require
TLS: --scheduler tls://HOST:PORT with --tls-ca, --tls-cert and --tls-key, or
the same from Dask's configuration (distributed.comm.tls.ca-file,
distributed.comm.tls.client.cert and .key, in a Dask config file or as
DASK_DISTRIBUTED__COMM__TLS__CA_FILE and so on). With --tls-*, nothing but TLS
is spoken and the scheduler must prove a certificate of the CA.

Tasks may run again (a lost worker's tasks are rerun elsewhere) and the whole
command may be rerun after a crash: an output is written under a temporary
name and published only when complete, and one that exists is skipped. Each
output is synced to disk before it is published and its folder after, so that
what is reported converted survives a power failure; --no-sync leaves that to
the kernel, faster but not durable.

QUIB and PBM pass through a worker a block of rows at a time, whatever size a
file claims. Pillow reads and writes PNG and TIFF from whole pages, within its
decompression-bomb limit (PIL.Image.MAX_IMAGE_PIXELS, twice which fails).

On a terminal, standard error shows a progress bar. At the end comes a summary
line, then the files that failed, each with its reason. Exit status: 0 when
every file converted or was there already, 1 when any failed, 2 for a usage
error."""


def _parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(prog="python3 -m quib")
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")
    c = commands.add_parser("convert", help="convert many files on a Dask cluster",
                            description=_DESCRIPTION,
                            formatter_class=argparse.RawDescriptionHelpFormatter)
    c.add_argument("files", nargs="*", metavar="FILES", help="inputs, and folders of inputs")
    c.add_argument("--files-from", metavar="LIST",
                   help="also the inputs named in LIST, one a line (- for standard input), "
                   "read as the work goes: any number of them")
    c.add_argument("--to", required=True, choices=sorted(convert.EXTENSIONS),
                   help="the format of the outputs")
    c.add_argument("--out", required=True, metavar="DIR", help="the folder of the outputs")
    where = c.add_mutually_exclusive_group()
    where.add_argument("--scheduler", metavar="tls://HOST:PORT",
                       help="run on the Dask cluster of this scheduler")
    where.add_argument("--local-cluster", type=int, metavar="N",
                       help="start a cluster of N worker processes here (default: one per core)")
    c.add_argument("--tls-ca", metavar="CA",
                   help="with --scheduler: the CA's certificate (PEM) that the cluster's are of")
    c.add_argument("--tls-cert", metavar="CERT",
                   help="with --scheduler: this client's certificate (PEM), of that CA")
    c.add_argument("--tls-key", metavar="KEY",
                   help="with --scheduler: the key of --tls-cert (PEM), unless in its file")
    c.add_argument("--no-sync", dest="sync", action="store_false",
                   help="do not sync outputs to disk: faster, but a crash or power failure "
                   "may lose outputs reported converted")
    c.add_argument("--threshold", type=int, metavar="N",
                   help="greyscale and colour inputs: pixels darker than N (0 to 255) become black")
    c.add_argument("--polarity", choices=["black-first", "white-first"], default="black-first",
                   help="QUIB output: the palette polarity stored (default black-first)")
    c.add_argument("--order", type=int, choices=[0, 2], default=2,
                   help="QUIB output: the order stored for imaging hosts (default 2)")
    c.add_argument("--pair-flag-word", type=int, metavar="N",
                   help="QUIB output: 0 (default), 1, or 2 to 65535")
    c.add_argument("--interpolate", action="store_true",
                   help="QUIB output: code exactly interpolable rows as such (needs a pair "
                   "flag word of 2 or above; 2 when not given)")
    return parser


def _names(f: TextIO) -> Iterator[str]:
    """The names of a --files-from list, a line at a time."""
    with f:
        for line in f:
            name = line.rstrip("\n")
            if name:
                yield name


def _cores() -> int:
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:
        return os.cpu_count() or 1


def main(argv: Optional[List[str]] = None) -> int:
    parser = _parser()
    args = parser.parse_args(argv)
    if not args.files and args.files_from is None:
        parser.error("no FILES and no --files-from")
    if args.local_cluster is not None and args.local_cluster < 1:
        parser.error("--local-cluster needs 1 or more workers")
    if args.threshold is not None and not 0 <= args.threshold <= 255:
        parser.error("--threshold must be 0 to 255")
    tls = args.tls_ca or args.tls_cert or args.tls_key
    if tls and not args.scheduler:
        parser.error("--tls-ca, --tls-cert and --tls-key go with --scheduler")
    if tls and not (args.tls_ca and args.tls_cert):
        parser.error("TLS needs both --tls-ca and --tls-cert")
    if tls and "://" in args.scheduler and not args.scheduler.startswith("tls://"):
        parser.error(f"--tls-* needs a tls:// scheduler, not {args.scheduler}")
    settings = convert.Settings(args.to, args.threshold, args.polarity, args.order,
                                args.pair_flag_word, args.interpolate, args.sync)
    try:
        from ._encode import _checked_options

        _checked_options(settings.polarity, settings.order, settings.pair_flag_word,
                         settings.interpolate)
    except ValueError as error:
        parser.error(str(error).replace("quib.encode: ", ""))

    listing = None
    if args.files_from == "-":
        listing = sys.stdin
    elif args.files_from is not None:
        try:
            listing = open(args.files_from, encoding="utf-8", errors="surrogateescape")
        except OSError as error:
            print(f"python3 -m quib convert: {args.files_from}: cannot open: {error.strerror}",
                  file=sys.stderr)
            return 1

    from distributed import Client, LocalCluster

    cluster = None
    try:
        if args.scheduler and tls:
            from distributed.security import Security

            address = args.scheduler if "://" in args.scheduler else "tls://" + args.scheduler
            client = Client(address, security=Security(
                tls_ca_file=args.tls_ca, tls_client_cert=args.tls_cert,
                tls_client_key=args.tls_key, require_encryption=True))
        elif args.scheduler:
            # Security from Dask's configuration, as Client reads it.
            from distributed.security import Security

            if args.scheduler.startswith("tls://") and \
                    Security().get_connection_args("client").get("ssl_context") is None:
                raise OSError("TLS needs --tls-ca and --tls-cert, or Dask's "
                              "distributed.comm.tls configuration")
            client = Client(args.scheduler)
        else:
            import dask

            # No dashboard shows the workers' statistical profiles, whose
            # sampling thread takes the interpreter lock every 10 ms.
            with dask.config.set({"distributed.worker.profile.enabled": False}):
                cluster = LocalCluster(n_workers=args.local_cluster or _cores(),
                                       threads_per_worker=1, processes=True,
                                       dashboard_address=None, silence_logs=logging.ERROR)
            client = Client(cluster)
    except OSError as error:
        print(f"python3 -m quib convert: {args.scheduler or 'local cluster'}: {error}",
              file=sys.stderr)
        return 1
    try:
        files = args.files if listing is None else itertools.chain(args.files, _names(listing))
        summary = convert.run(client, files, args.out, settings,
                              progress=convert.stderr_is_terminal(), keep_outcomes=False)
    finally:
        client.close()
        if cluster is not None:
            cluster.close()
    print(summary.text(), file=sys.stderr)
    return 1 if summary.failed else 0


if __name__ == "__main__":
    sys.exit(main())
