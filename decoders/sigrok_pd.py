## A chip's registers on I2C, stacked on sigrok's i2c decoder. The chip is
## the register map's table below (written in by regmap_decoders.py); the
## code is the same for every map.
##
## A transaction (start to stop) to one of the map's addresses is read as
## SMBus-style register accesses: a write of a command code and data writes
## the register that code writes; a command code and then a read (after a
## repeated start, or in a transaction of its own) reads the register that
## code reads. Each access is one annotation from the start to the stop.

import sigrokdecode as srd

REGISTER_MAP = None  # the map's table

READ, WRITE, COMMAND, WARNING = range(4)


def field_parts(fields, value):
    """Single-bit fields by name when set, wider ones as name=value."""
    parts = []
    for f in fields:
        v = (value & f['mask']) >> f['shift']
        if f['mask'] >> f['shift'] == 1:
            if v:
                parts.append(f['name'])
        else:
            parts.append('%s=%d' % (f['name'], v))
    return parts


def quantity_text(quantity, raw, bits):
    if quantity['signed'] and raw >> (bits - 1) & 1:
        raw -= 1 << bits
    return ('%g %s' % (raw * quantity['scale'] + quantity['offset'], quantity['unit'])).strip()


def value_parts(reg, value):
    parts = field_parts(reg['fields'], value)
    if reg['quantity']:
        mask = reg['value_mask']
        shift = (mask & -mask).bit_length() - 1
        parts.append(quantity_text(reg['quantity'], (value & mask) >> shift, (mask >> shift).bit_length()))
    fifo = reg.get('fifo')
    if fifo:
        tag = (value & fifo['tag_mask']) >> fifo['tag_shift']
        data = (value & fifo['data_mask']) >> fifo['data_shift']
        channel = next((c for c in fifo['channels'] if c['tag'] == tag), None)
        if channel is None:
            parts.append('tag %d' % tag)
        else:
            parts.append(channel['name'])
            if channel.get('fields'):
                parts += field_parts(channel['fields'], data)
            elif channel['quantity'] and not channel['no_result']:
                bits = (fifo['data_mask'] >> fifo['data_shift']).bit_length()
                parts.append(quantity_text(channel['quantity'], data, bits))
    return parts


def word(reg, data):
    ordered = data if reg['order'] == 'big' else list(reversed(data))
    value = 0
    for b in ordered:
        value = value << 8 | b
    return value


class Decoder(srd.Decoder):
    api_version = 3
    id = REGISTER_MAP['id']
    name = REGISTER_MAP['device']
    longname = REGISTER_MAP['device'] + ' registers'
    desc = REGISTER_MAP['description']
    license = 'mit'
    inputs = ['i2c']
    outputs = []
    tags = ['IC', 'Sensor']
    options = (
        {'id': 'address', 'desc': 'Bus address (7-bit, any: those of the map: %s)' %
         ' '.join('0x%02x' % a for a in REGISTER_MAP['addresses']), 'default': 'any'},
    )
    annotations = (
        ('read', 'Register read'),
        ('write', 'Register write'),
        ('command', 'Command code alone'),
        ('warning', 'Warning'),
    )
    annotation_rows = (
        ('registers', 'Registers', (READ, WRITE, COMMAND)),
        ('warnings', 'Warnings', (WARNING,)),
    )

    def __init__(self):
        self.reset()

    def reset(self):
        self.reads = dict((code, REGISTER_MAP['registers'][i]) for code, i in REGISTER_MAP['reads'])
        self.writes = dict((code, (name, REGISTER_MAP['registers'][i])) for code, name, i in REGISTER_MAP['writes'])
        self.command = {}  # by address: the last command code written
        self.ss_start = None
        self.messages = []
        self.last = None

    def start(self):
        self.out_ann = self.register(srd.OUTPUT_ANN)
        option = str(self.options['address']).strip()
        if option == 'any':
            self.addresses = REGISTER_MAP['addresses']
        else:
            try:
                self.addresses = [int(option, 0)]
            except ValueError:
                raise ValueError('address: %r is neither a number (0x27) nor any' % option)

    def decode(self, ss, es, data):
        cmd, databyte = data
        if cmd == 'START':
            self.ss_start, self.messages, self.last = ss, [], None
        elif cmd in ('ADDRESS READ', 'ADDRESS WRITE'):
            self.messages.append({'addr': databyte, 'read': cmd == 'ADDRESS READ', 'bytes': [], 'nack': False})
            self.last = cmd
        elif cmd in ('DATA READ', 'DATA WRITE'):
            if self.messages and not self.messages[-1]['nack']:
                self.messages[-1]['bytes'].append(databyte)
            self.last = cmd
        elif cmd == 'NACK':
            # A read ends with a byte not acknowledged; anything else
            # not acknowledged ends its message there.
            if self.messages and self.last != 'DATA READ':
                self.messages[-1]['nack'] = True
        elif cmd == 'STOP':
            if self.ss_start is not None:
                self.transaction(self.ss_start, es)
            self.ss_start, self.messages = None, []

    def put_text(self, ss, es, cls, texts):
        self.put(ss, es, self.out_ann, [cls, texts])

    def transaction(self, ss, es):
        messages = [m for m in self.messages if m['addr'] in self.addresses]
        for i, m in enumerate(messages):
            if m['nack'] and not m['bytes']:
                continue  # nobody answered the address
            if m['read']:
                self.read(ss, es, m['addr'], m['bytes'])
            elif m['bytes']:
                code = m['bytes'][0]
                self.command[m['addr']] = code
                followed_by_read = i + 1 < len(messages) and messages[i + 1]['read']
                if len(m['bytes']) > 1:
                    self.write(ss, es, code, m['bytes'][1:])
                elif not followed_by_read:
                    self.command_alone(ss, es, code)

    def value_texts(self, verb, name, reg, data):
        if len(data) != reg['bytes']:
            return None
        value = word(reg, data)
        text = '0x%0*x' % (2 * reg['bytes'], value)
        parts = value_parts(reg, value)
        full = '%s %s: %s' % (verb, name, ' '.join([text] + parts))
        return [full, '%s %s %s' % (verb[0], name, text), name]

    def read(self, ss, es, addr, data):
        code = self.command.get(addr)
        reg = self.reads.get(code)
        if reg is None:
            what = 'no command code before it' if code is None else 'command 0x%02x reads no register' % code
            self.put_text(ss, es, WARNING, ['Read %s: %s' % (self.bytes_text(data), what)])
            return
        texts = self.value_texts('Read', reg['name'], reg, data)
        if texts is None:
            self.put_text(ss, es, WARNING, ['Read %s: %s, expected %d bytes' %
                                            (reg['name'], self.bytes_text(data), reg['bytes'])])
        else:
            self.put_text(ss, es, READ, texts)

    def write(self, ss, es, code, data):
        if code not in self.writes:
            self.put_text(ss, es, WARNING, ['Write 0x%02x %s: command writes no register' %
                                            (code, self.bytes_text(data))])
            return
        name, reg = self.writes[code]
        label = name if name == reg['name'] else '%s (%s)' % (name, reg['name'])
        texts = self.value_texts('Write', label, reg, data)
        if texts is None:
            self.put_text(ss, es, WARNING, ['Write %s: %s, expected %d bytes' %
                                            (label, self.bytes_text(data), reg['bytes'])])
        else:
            self.put_text(ss, es, WRITE, texts)

    def command_alone(self, ss, es, code):
        names = []
        if code in self.reads:
            names.append(self.reads[code]['name'])
        if code in self.writes and self.writes[code][0] not in names:
            names.append(self.writes[code][0])
        what = ' '.join(names) if names else 'unknown'
        self.put_text(ss, es, COMMAND, ['Command 0x%02x %s' % (code, what), 'C %s' % what])

    @staticmethod
    def bytes_text(data):
        return ' '.join('%02x' % b for b in data) or 'no bytes'
