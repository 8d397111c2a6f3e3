import { describe, expect, it } from 'vitest';
import crisisTable from '../../Core/Tests/KovariKit/crisis-safeguard.json';
import { isCrisis } from '../src/store/Reducers';
import { crisisPhrases } from '../src/store/State';
import { uiText } from '../src/text/UiText';

// The table the Core's tests read too (Core/Tests/KovariKit/PreviewAndSafeguardsTests.cpp), so the page's copy of the
// crisis safeguard cannot drift from the Core's.
const table = crisisTable as { words: string[]; message: string; spokenMessage: string };

describe('crisis safeguard', () => {
  it('has the Core’s phrases and messages', () => {
    expect(crisisPhrases).toEqual(table.words);
    expect(uiText.chat.crisis).toBe(table.message);
    expect(uiText.chat.crisisSpoken).toBe(table.spokenMessage);
  });

  it.each(table.words)('%s matches with spaces between its syllables', (word) => {
    expect(isCrisis([...word].join(' '))).toBe(true);
  });
});
