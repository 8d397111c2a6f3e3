import { describe, expect, it } from 'vitest';
import { render } from '@testing-library/preact';
import { HeroOrb, OrbMark, StatusGlyph } from '../src/theme/Marks';

describe('drawn marks', () => {
  // The option that keeps lines fixed was once written as "vectorEffect", which the browser ignores, so
  // the lines thinned when a mark was scaled.
  it.each([
    ['OrbMark', <OrbMark size={20} />],
    ['StatusGlyph', <StatusGlyph state="search" size={24} />],
    ['HeroOrb', <HeroOrb size={88} />],
  ])('%s: every stroked shape keeps its line width', (_, mark) => {
    const { container } = render(mark);
    const stroked = [...container.querySelectorAll('[stroke]')];
    expect(stroked.length).toBeGreaterThan(3);
    for (const el of stroked) expect(el.getAttribute('vector-effect')).toBe('non-scaling-stroke');
    expect(container.querySelector('[vectorEffect], [vectoreffect]')).toBeNull();
  });
});
