# SPDX-License-Identifier: MIT
# Bash completion for tracmeld-batch: its options, a number of jobs, files for
# --files-from and --report, and folders for SRC and DST.

_tracmeld_batch()
{
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=${COMP_WORDS[COMP_CWORD - 1]}
    local options="-r --running-status -o --note-off-as-on -j --jobs= --files-from= -0 --null
        --report= -u --update -n --dry-run -q --quiet -h --help --version"
    COMPREPLY=()
    case $cur in
    --files-from=* | --report=*)
        compopt -o filenames
        mapfile -t COMPREPLY < <(compgen -f -- "${cur#*=}")
        return
        ;;
    --jobs=*)
        mapfile -t COMPREPLY < <(compgen -W "$(nproc 2> /dev/null)" -- "${cur#*=}")
        return
        ;;
    esac
    case $prev in
    -j | --jobs)
        mapfile -t COMPREPLY < <(compgen -W "$(nproc 2> /dev/null)" -- "$cur")
        return
        ;;
    --files-from | --report)
        compopt -o filenames
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
        return
        ;;
    esac
    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
        [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *= ]] && compopt -o nospace
        return
    fi
    compopt -o filenames
    mapfile -t COMPREPLY < <(compgen -d -- "$cur")
}
complete -F _tracmeld_batch tracmeld-batch
