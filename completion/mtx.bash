# bash completion for mtxdis, mtxasm, mtxbatch and mtxdis-textconv: option
# letters while the options last, then the input file (MIDI files for mtxdis,
# MIDI text for mtxasm) and the output file; for mtxbatch the mode, its options
# and folders; for mtxdis-textconv one MIDI file. Installed once under each
# program's name.

# The converters' flags, the first letter of each row of their flag tables
# (lister/driver.cpp, compiler/driver.cpp); mtxbatch hands them on.
# FLAG TABLE: tests/editors_test.sh checks them against the tables.
_mtx_dis_flags="-b -f -k -m -n -s -u -v"
_mtx_asm_flags="-r"

# _mtx_files PATTERN: complete the current word with directories and the files
# whose names match the extglob PATTERN (either case).
_mtx_files()
{
    local cur=${COMP_WORDS[COMP_CWORD]}
    if declare -F _filedir >/dev/null; then
        _filedir "$1"
        return
    fi
    # Without the bash-completion package: plain compgen, filtered here.
    local saved_extglob saved_nocase f
    saved_extglob=$(shopt -p extglob)
    saved_nocase=$(shopt -p nocasematch)
    shopt -s extglob nocasematch
    local IFS=$'\n'
    COMPREPLY=()
    for f in $(compgen -f -- "$cur"); do
        if [[ -d $f ]]; then
            COMPREPLY+=("$f")
        elif [[ $f == *.$1 ]]; then
            COMPREPLY+=("$f")
        fi
    done
    eval "$saved_extglob"
    eval "$saved_nocase"
    compopt -o filenames 2>/dev/null
}

# _mtx_complete FLAGS INPUT_PATTERN OUTPUT_PATTERN: options end at the first
# word that does not begin with '-'; that word is the input, the next the output.
_mtx_complete()
{
    local cur=${COMP_WORDS[COMP_CWORD]} files=0 i
    for ((i = 1; i < COMP_CWORD; i++)); do
        [[ $files -gt 0 || ${COMP_WORDS[i]} != -* ]] && ((files++))
    done
    COMPREPLY=()
    if [[ $files -eq 0 && $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$1" -- "$cur")
    elif [[ $files -eq 0 ]]; then
        _mtx_files "$2"
    elif [[ $files -eq 1 ]]; then
        _mtx_files "$3"
    fi
}

_mtxdis()
{
    _mtx_complete "$_mtx_dis_flags" "@(mid|midi|smf|kar|rmi)" "mtx"
}

_mtxasm()
{
    _mtx_complete "$_mtx_asm_flags" "@(mtx|txt)" "@(mid|midi)"
}

# mtxdis-textconv FILE: git's textconv, one MIDI file.
_mtxdis_textconv()
{
    COMPREPLY=()
    [[ $COMP_CWORD -eq 1 ]] && _mtx_files "@(mid|midi|smf|kar|rmi)"
}

# mtxbatch dis|asm [flags] [options] SOURCE... DEST
_mtxbatch()
{
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
    COMPREPLY=()
    if [[ $COMP_CWORD -eq 1 ]]; then
        mapfile -t COMPREPLY < <(compgen -W "dis asm --help --version" -- "$cur")
        return
    fi
    case $prev in
        --report)
            _mtx_files "jsonl"
            return ;;
        -j|--jobs|--max-seconds|--max-mb|--shard)
            return ;;
    esac
    if [[ $cur == -* ]]; then
        local flags=$_mtx_dis_flags
        [[ ${COMP_WORDS[1]} == asm ]] && flags=$_mtx_asm_flags
        mapfile -t COMPREPLY < <(compgen -W "$flags -j --jobs --report --all --follow --from0
            --force --delete-failed --max-seconds --max-mb --shard --progress --quiet" -- "$cur")
    elif [[ ${COMP_WORDS[1]} == asm ]]; then
        _mtx_files "mtx"
    else
        _mtx_files "@(mid|midi|smf|kar|rmi)"
    fi
}

complete -F _mtxdis mtxdis
complete -F _mtxdis_textconv mtxdis-textconv
complete -F _mtxasm mtxasm
complete -F _mtxbatch mtxbatch
