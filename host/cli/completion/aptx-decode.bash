# bash completion for aptx-decode: its options, the values of those that take a fixed set, and
# files for the rest.

_aptx_decode() {
    local cur prev
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}
    local options="--output --hd --rate --payload --plugin --config --raw --plot --list
        --stream --gaps --max-gap --json --events --progress --no-progress --quiet --help
        --version"
    case $prev in
        --gaps)
            COMPREPLY=($(compgen -W "silence drop" -- "$cur"))
            return
            ;;
        --rate)
            COMPREPLY=($(compgen -W "16000 32000 44100 48000" -- "$cur"))
            return
            ;;
        --payload | --stream | --config | --max-gap)
            COMPREPLY=()
            return
            ;;
        -o | --output | --plugin | --events)
            COMPREPLY=($(compgen -f -- "$cur"))
            return
            ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options -o -q -h" -- "$cur"))
    else
        COMPREPLY=($(compgen -f -- "$cur"))
        [[ $COMP_CWORD -eq 1 && demo == "$cur"* ]] && COMPREPLY+=(demo)
    fi
}
complete -o filenames -F _aptx_decode aptx-decode
