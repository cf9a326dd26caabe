"""Symbols of a linked ELF file, read with the cross binutils."""
import subprocess


def read_symbols(elf, cross="arm-none-eabi-"):
    """name -> (value, size, section index or 'ABS'); the first definition wins."""
    out = subprocess.run([cross + "readelf", "-sW", elf], check=True, capture_output=True, text=True).stdout
    symbols = {}
    for line in out.splitlines():
        f = line.split()
        if len(f) == 8 and f[0].endswith(":") and f[1] != "Value":
            symbols.setdefault(f[7], (int(f[1], 16), int(f[2], 0), f[6]))
    return symbols


def size_outside_payload(symbols, file_size):
    """(bytes of the image outside the payload, the zero padding among them
    that puts .data on a 4 KB boundary after the payload's length word,
    whose size depends only on the payload's length): the first figure
    leaves the padding out."""
    payload = symbols["payload_end"][0] - symbols["payload_start"][0]
    padding = symbols["image_data_start"][0] - symbols["payload_end"][0]
    return file_size - payload - padding, padding
