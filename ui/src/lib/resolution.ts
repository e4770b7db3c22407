// Whether an AI reply to a conflict holds exactly one block that may be written as the
// whole file. The reply is only ever text: this reads its fenced blocks and nothing of it
// is drawn as markup.

export interface FencedBlock {
  label: string;
  content: string;
}

const opener = /^[ \t]*(`{3,}|~{3,})(.*)$/s;

// The fenced blocks of a text, left to right and without overlap. An opening line must
// end with a line break; a block closes on the first later line that holds exactly the
// same fence, surrounded only by spaces or tabs (and a CR before the line break). An
// opening line that never closes opens no block.
export function fencedBlocks(text: string): FencedBlock[] {
  const starts: number[] = [0];
  for (let i = 0; i < text.length; i++) if (text[i] === '\n') starts.push(i + 1);
  const lineCount = starts.length;
  // Line i without its LF (a CR before the LF stays part of the line).
  const line = (i: number) => text.slice(starts[i], i + 1 < lineCount ? starts[i + 1] - 1 : text.length);
  const blocks: FencedBlock[] = [];
  let i = 0;
  while (i < lineCount - 1) {
    const m = opener.exec(line(i));
    if (!m) {
      i++;
      continue;
    }
    const fence = m[1];
    const label = m[2].endsWith('\r') ? m[2].slice(0, -1) : m[2];
    const closing = new RegExp(`^[ \\t]*${fence[0] === '`' ? '`' : '~'}{${fence.length}}[ \\t]*\\r?$`);
    let j = i + 1;
    while (j < lineCount && !closing.test(line(j))) j++;
    if (j === lineCount) {
      i++;
      continue;
    }
    blocks.push({ label, content: text.slice(starts[i + 1], starts[j]) });
    i = j + 1;
  }
  return blocks;
}

export const resolutionLabel = 'tarnwick-resolution';

const patchLabel = /^(diff|patch)(?![A-Za-z0-9_])/i;
const markerLine = /^(<{7}|={7}|>{7}|\|{7})(\s|$)/;

// The one block of the reply that may replace the conflicted file, or null: the block
// labelled for a resolution (else the only block), never a patch and never a text with
// conflict markers left in it.
export function parseResolutionBlock(reply: string): string | null {
  const blocks = fencedBlocks(reply);
  const labelled = blocks.filter((b) => b.label.trim() === resolutionLabel);
  const candidates = labelled.length > 0 ? labelled : blocks;
  if (candidates.length !== 1) return null;
  const [block] = candidates;
  if (patchLabel.test(block.label.trim())) return null;
  if (block.content.split('\n').some((l) => markerLine.test(l))) return null;
  return block.content;
}
