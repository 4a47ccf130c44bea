"""The start-up benchmark's application is a heap of wine's own DLLs, not a
program that runs: some of them import Windows DLLs that the tree does not
carry and that tavril-pack's list of Windows' own does not name (kernelbase.dll,
sechost.dll, ...). The tool's refusal names each; the benchmarks pack with
--allow-missing for those names, so that they measure what they mean to."""
import re
import subprocess


def allowed_missing(pack_command):
    """The --allow-missing options that pack_command needs: it is run once
    (the import check refuses before anything is compressed or written)."""
    done = subprocess.run(pack_command, capture_output=True, text=True)
    if done.returncode == 0:
        return []
    names = re.findall(r"^  (\S+): imported by ", done.stderr, re.M)
    if not names:
        raise SystemExit(f"{' '.join(pack_command)}: status {done.returncode}\n{done.stderr}")
    return [f"--allow-missing={name}" for name in names]
