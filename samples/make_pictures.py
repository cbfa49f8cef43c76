"""Writes the sample pictures (tiny 16x16 baseline JPEGs) without any imaging library.

Usage: python3 samples/make_pictures.py samples/music
"""
import math, struct, sys

ZIGZAG = [0,1,8,16,9,2,3,10,17,24,32,25,18,11,4,5,12,19,26,33,40,48,41,34,27,20,13,6,7,14,21,
          28,35,42,49,56,57,50,43,36,29,22,15,23,30,37,44,51,58,59,52,45,38,31,39,46,53,60,61,54,47,55,62,63]
LUMA_Q = [16,11,10,16,24,40,51,61,12,12,14,19,26,58,60,55,14,13,16,24,40,57,69,56,14,17,22,29,51,87,80,62,
          18,22,37,56,68,109,103,77,24,35,55,64,81,104,113,92,49,64,78,87,103,121,120,101,72,92,95,98,112,100,103,99]
CHROMA_Q = [17,18,24,47,99,99,99,99,18,21,26,66,99,99,99,99,24,26,56,99,99,99,99,99,47,66,99,99,99,99,99,99] + [99]*32
# Standard Huffman tables: (code counts per length 1..16, symbols)
DC_L = ([0,1,5,1,1,1,1,1,1,0,0,0,0,0,0,0], list(range(12)))
DC_C = ([0,3,1,1,1,1,1,1,1,1,1,0,0,0,0,0], list(range(12)))
AC_L = ([0,2,1,3,3,2,4,3,5,5,4,4,0,0,1,0x7d], bytes.fromhex(
    "01020300041105122131410613516107227114328191a1082342b1c11552d1f02433627282090a161718191a25262728292a3435363738393a434445464748494a535455565758595a636465666768696a737475767778797a838485868788898a92939495969798999aa2a3a4a5a6a7a8a9aab2b3b4b5b6b7b8b9bac2c3c4c5c6c7c8c9cad2d3d4d5d6d7d8d9dae1e2e3e4e5e6e7e8e9eaf1f2f3f4f5f6f7f8f9fa"))
AC_C = ([0,2,1,2,4,4,3,4,7,5,4,4,0,1,2,0x77], bytes.fromhex(
    "000102031104052131061241510761711322328108144291a1b1c109233352f0156272d10a162434e125f11718191a262728292a35363738393a434445464748494a535455565758595a636465666768696a737475767778797a82838485868788898a92939495969798999aa2a3a4a5a6a7a8a9aab2b3b4b5b6b7b8b9bac2c3c4c5c6c7c8c9cad2d3d4d5d6d7d8d9dae2e3e4e5e6e7e8e9eaf2f3f4f5f6f7f8f9fa"))

def codes(table):
    counts, symbols = table
    result, code, k = {}, 0, 0
    for length in range(1, 17):
        for _ in range(counts[length - 1]):
            result[symbols[k]] = (code, length); code += 1; k += 1
        code <<= 1
    return result

class Bits:
    def __init__(self): self.out, self.acc, self.n = bytearray(), 0, 0
    def put(self, value, length):
        for i in range(length - 1, -1, -1):
            self.acc = (self.acc << 1) | ((value >> i) & 1); self.n += 1
            if self.n == 8:
                self.out.append(self.acc)
                if self.acc == 0xFF: self.out.append(0)
                self.acc, self.n = 0, 0
    def flush(self):
        while self.n: self.put(1, 1)
        return bytes(self.out)

def magnitude(v):
    size = abs(v).bit_length()
    return size, (v if v >= 0 else v + (1 << size) - 1)

def encode_block(bits, block, quant, dc_codes, ac_codes, previous_dc):
    coeffs = []
    for v in range(8):
        for u in range(8):
            s = sum(block[y][x] * math.cos((2*x+1)*u*math.pi/16) * math.cos((2*y+1)*v*math.pi/16)
                    for y in range(8) for x in range(8))
            cu = math.sqrt(0.5) if u == 0 else 1; cv = math.sqrt(0.5) if v == 0 else 1
            coeffs.append(0.25 * cu * cv * s)
    q = [int(round(coeffs[ZIGZAG[i]] / quant[i])) for i in range(64)]
    size, value = magnitude(q[0] - previous_dc)
    bits.put(*dc_codes[size]); bits.put(value, size)
    run = 0
    for c in q[1:]:
        if c == 0: run += 1; continue
        while run > 15: bits.put(*ac_codes[0xF0]); run -= 16
        size, value = magnitude(c)
        bits.put(*ac_codes[(run << 4) | size]); bits.put(value, size); run = 0
    if run: bits.put(*ac_codes[0x00])
    return q[0]

def write_jpeg(path, pixel, width=16, height=16):
    """pixel(x, y) -> (r, g, b)"""
    planes = [[[0.0]*width for _ in range(height)] for _ in range(3)]
    for y in range(height):
        for x in range(width):
            r, g, b = pixel(x, y)
            planes[0][y][x] = 0.299*r + 0.587*g + 0.114*b - 128
            planes[1][y][x] = -0.168736*r - 0.331264*g + 0.5*b
            planes[2][y][x] = 0.5*r - 0.418688*g - 0.081312*b
    bits, dc = Bits(), [0, 0, 0]
    tables = [(LUMA_Q, codes(DC_L), codes(AC_L)), (CHROMA_Q, codes(DC_C), codes(AC_C)), (CHROMA_Q, codes(DC_C), codes(AC_C))]
    for by in range(0, height, 8):
        for bx in range(0, width, 8):
            for c in range(3):
                block = [row[bx:bx+8] for row in planes[c][by:by+8]]
                dc[c] = encode_block(bits, block, *tables[c], dc[c])
    def segment(marker, payload): return struct.pack(">HH", marker, len(payload) + 2) + payload
    def dht(klass, ident, table): return bytes([(klass << 4) | ident]) + bytes(table[0]) + bytes(table[1])
    data = b"\xFF\xD8"
    data += segment(0xFFE0, b"JFIF\0\x01\x01\0\0\x01\0\x01\0\0")
    data += segment(0xFFDB, b"\x00" + bytes(LUMA_Q) + b"\x01" + bytes(CHROMA_Q))
    data += segment(0xFFC0, struct.pack(">BHHB", 8, height, width, 3) + b"\x01\x11\x00\x02\x11\x01\x03\x11\x01")
    data += segment(0xFFC4, dht(0, 0, DC_L) + dht(1, 0, AC_L) + dht(0, 1, DC_C) + dht(1, 1, AC_C))
    data += segment(0xFFDA, b"\x03\x01\x00\x02\x11\x03\x11\x00\x3f\x00")
    data += bits.flush() + b"\xFF\xD9"
    with open(path, "wb") as f: f.write(data)
    return len(data)

if __name__ == "__main__":
    import os
    base = sys.argv[1]
    # Album picture: a deep-blue field with a pale lantern-like disc.
    def blue_hours(x, y):
        d = (x - 7.5)**2 + (y - 6.5)**2
        return (250, 220, 140) if d < 12 else (20, 40, 110 + 4 * y)
    # Folder pictures: plain diagonal two-tone fields.
    def lantern_folder(x, y): return (60, 70, 130) if x + y < 16 else (200, 190, 160)
    def copper_folder(x, y): return (180, 100, 50) if x > y else (90, 110, 120)
    for rel, fn in [("lantern-quartet/Blue Hours.jpg", blue_hours),
                    ("lantern-quartet/folder.jpg", lantern_folder),
                    ("juniper-static/folder.jpg", copper_folder)]:
        path = os.path.join(base, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        print(rel, write_jpeg(path, fn), "bytes")
